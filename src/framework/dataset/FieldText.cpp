/*
 * Reads typed dates into the data core's DateTime, writes them back as text and converts to and
 * from Qt's date-time. Text that cannot be read gives nullopt, which callers must check.
 */
#include "dataset/FieldText.h"

#include "dataset/LocalTime.h"

#include <QRegularExpression>

namespace klv::framework::detail {

using klv::data::DateTime;

std::optional<DateTime> parseDateTimeText(const QString& text)
{
    const QString t = text.trimmed();
    if (auto iso = DateTime::parse(t.toStdString()))
        return iso;
    // The day comes first and one digit is enough: "5/3/2024 7:08" gives day 5, month 3, 07:08:00,
    // the missing seconds being zero.
    static const QRegularExpression local(
        QStringLiteral(R"(^(\d{1,2})/(\d{1,2})/(\d{4})(?:\s+(\d{1,2}):(\d{2})(?::(\d{2}))?)?$)"));
    const QRegularExpressionMatch m = local.match(t);
    if (!m.hasMatch())
        return std::nullopt;
    DateTime dt;
    dt.day = m.captured(1).toInt();
    dt.month = m.captured(2).toInt();
    dt.year = m.captured(3).toInt();
    dt.hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    dt.minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    dt.second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    // The pattern checks digit counts only, so 25:70 gets this far and is refused here.
    if (!klv::data::isValidDate(dt.year, dt.month, dt.day) || dt.hour > 23 || dt.minute > 59 || dt.second > 59)
        return std::nullopt;
    return dt;
}

QString dateTimeText(const DateTime& dt)
{
    QString s = QStringLiteral("%1/%2/%3")
                    .arg(dt.day, 2, 10, QLatin1Char('0'))
                    .arg(dt.month, 2, 10, QLatin1Char('0'))
                    .arg(dt.year, 4, 10, QLatin1Char('0'));
    // Midnight is left out without loss: parseDateTimeText() reads a date with no time as
    // 00:00:00.
    if (dt.hour || dt.minute || dt.second)
        s += QStringLiteral(" %1:%2:%3")
                 .arg(dt.hour, 2, 10, QLatin1Char('0'))
                 .arg(dt.minute, 2, 10, QLatin1Char('0'))
                 .arg(dt.second, 2, 10, QLatin1Char('0'));
    return s;
}

QDateTime toQDateTime(const DateTime& dt)
{
    return localDateTime(dt);
}

DateTime fromQDateTime(const QDateTime& q)
{
    const QDate d = q.date();
    const QTime t = q.time();
    return DateTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
}

}  // namespace klv::framework::detail
