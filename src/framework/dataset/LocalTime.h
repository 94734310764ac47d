#pragma once
// Local date-times for walks over many rows. Every local date-time Qt builds asks the C library
// for the zone's rules (with the zone's file looked at again each time); a walk that stores and
// copies a date on every row asks the same questions row after row.

#include "klvframework_export.h"

#include "klv/data/value.h"

#include <QDate>
#include <QDateTime>

namespace klv::framework {

// While it lives, on the thread that made it, the local time zone is taken to stay as it is: a
// local date-time built again from the same date and time, and a day's first moment asked again,
// are the ones built the first time; today's date, once read, stands until the clock passes the
// end of that day (the clock alone is read meanwhile). Nested, the outer one goes on. Outside one,
// every conversion asks the zone as it comes.
class KLVFRAMEWORK_EXPORT TLocalTimeMoment {
public:
    TLocalTimeMoment();
    ~TLocalTimeMoment();
    TLocalTimeMoment(const TLocalTimeMoment&) = delete;
    TLocalTimeMoment& operator=(const TLocalTimeMoment&) = delete;

private:
    bool began_;
};

// QDateTime(QDate(...), QTime(...)) in local time.
[[nodiscard]] KLVFRAMEWORK_EXPORT QDateTime localDateTime(const klv::data::DateTime& dt);
// date.startOfDay() in local time.
[[nodiscard]] KLVFRAMEWORK_EXPORT QDateTime localStartOfDay(QDate date);
// QDate::currentDate().
[[nodiscard]] KLVFRAMEWORK_EXPORT QDate localToday();

}  // namespace klv::framework
