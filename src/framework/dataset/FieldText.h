#pragma once
// Conversions between the data core's values and Qt's types, shared by fields, filter and locate.

#include "klv/data/value.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace klv::framework::detail {

// "dd/MM/yyyy", "dd/MM/yyyy hh:mm", "dd/MM/yyyy hh:mm:ss" or the ISO form "yyyy-MM-dd[THH:MM:SS]".
[[nodiscard]] std::optional<klv::data::DateTime> parseDateTimeText(const QString& text);

// "dd/MM/yyyy", with " hh:mm:ss" when the time of day is not midnight.
[[nodiscard]] QString dateTimeText(const klv::data::DateTime& dt);

[[nodiscard]] QDateTime toQDateTime(const klv::data::DateTime& dt);
// Precondition: dt.isValid(). Seconds are kept, milliseconds dropped.
[[nodiscard]] klv::data::DateTime fromQDateTime(const QDateTime& dt);

}  // namespace klv::framework::detail
