// Local date-times inside a moment: the same answers as each conversion gives alone.

#include "dataset/LocalTime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

using namespace klv::framework;
using klv::data::DateTime;

namespace {

// The process's zone for one test, put back after it.
class ZoneFor {
public:
    explicit ZoneFor(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), before_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneFor()
    {
        if (had_)
            qputenv("TZ", before_);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool had_;
    QByteArray before_;
};

void expectSame(const QDateTime& got, const QDateTime& alone)
{
    EXPECT_EQ(got.isValid(), alone.isValid());
    EXPECT_EQ(got, alone);
    EXPECT_EQ(got.date(), alone.date());
    EXPECT_EQ(got.time(), alone.time());
    EXPECT_EQ(got.timeSpec(), alone.timeSpec());
    if (alone.isValid()) {
        EXPECT_EQ(got.offsetFromUtc(), alone.offsetFromUtc());
    }
}

}  // namespace

// In a zone that moved its clocks at midnight: a day without a midnight starts at one o'clock, a
// time in the gap is moved, an hour lived twice stays as Qt builds it; the zero date, an invalid
// date and an impossible time as well. Asked twice inside a moment (the second answer the kept
// one), and after it, each gives what it gives with no moment at all.
TEST(LocalTime, AMomentGivesWhatEachConversionGivesAlone)
{
    const ZoneFor saoPaulo("America/Sao_Paulo");
    const std::vector<DateTime> dateTimes = {
        {2018, 11, 4, 0, 0, 0}, {2018, 11, 4, 0, 30, 0}, {2018, 11, 4, 1, 0, 0},  {2019, 2, 16, 23, 30, 0},
        {2019, 2, 17, 0, 0, 0}, {1980, 1, 1, 0, 0, 0},   {1899, 12, 30, 0, 0, 0}, {2024, 2, 29, 13, 4, 59},
        {2023, 2, 30, 0, 0, 0}, {1980, 1, 1, 25, 0, 0},  {1914, 1, 1, 0, 0, 0},   {2040, 10, 7, 0, 0, 0},
    };
    std::vector<QDate> days;
    for (const DateTime& dt : dateTimes)
        days.push_back(QDate(dt.year, dt.month, dt.day));
    days.push_back(QDate());

    std::vector<QDateTime> alone, startsAlone;
    for (const DateTime& dt : dateTimes)
        alone.push_back(QDateTime(QDate(dt.year, dt.month, dt.day), QTime(dt.hour, dt.minute, dt.second)));
    for (const QDate& day : days)
        startsAlone.push_back(day.startOfDay());
    EXPECT_EQ(startsAlone[0].time(), QTime(1, 0));  // the case the zone is chosen for

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const TLocalTimeMoment moment;
        for (int ask = 0; ask < 2; ++ask) {
            for (std::size_t i = 0; i < dateTimes.size(); ++i)
                expectSame(localDateTime(dateTimes[i]), alone[i]);
            for (std::size_t i = 0; i < days.size(); ++i)
                expectSame(localStartOfDay(days[i]), startsAlone[i]);
        }
        // More answers than a moment keeps: the older ones are built again, the same.
        for (int day = 1; day <= 20; ++day) {
            const DateTime dt{2018, 10, day, 0, 0, 0};
            const QDateTime plain(QDate(2018, 10, day), QTime(0, 0));
            expectSame(localDateTime(dt), plain);
            expectSame(localStartOfDay(QDate(2018, 10, day)), QDate(2018, 10, day).startOfDay());
        }
        for (std::size_t i = 0; i < dateTimes.size(); ++i)
            expectSame(localDateTime(dateTimes[i]), alone[i]);
        const QDate before = QDate::currentDate();
        const QDate first = localToday();
        const QDate second = localToday();
        const QDate after = QDate::currentDate();
        EXPECT_TRUE(first == before || first == after);
        EXPECT_TRUE(second == before || second == after);
        {
            const TLocalTimeMoment nested;  // the outer one goes on
            expectSame(localDateTime(dateTimes[0]), alone[0]);
        }
        expectSame(localStartOfDay(days[0]), startsAlone[0]);
    }
    for (std::size_t i = 0; i < dateTimes.size(); ++i)
        expectSame(localDateTime(dateTimes[i]), alone[i]);
    EXPECT_EQ(localToday().isValid(), true);
}

// The zone of the moment is the zone it began in: after it ends, a new zone is asked again.
TEST(LocalTime, AfterAMomentTheZoneIsAskedAgain)
{
    const DateTime noon{2024, 1, 15, 12, 0, 0};
    int utcOffset = 0;
    {
        const ZoneFor utc("UTC");
        const TLocalTimeMoment moment;
        utcOffset = localDateTime(noon).offsetFromUtc();
    }
    const ZoneFor saoPaulo("America/Sao_Paulo");
    EXPECT_EQ(utcOffset, 0);
    EXPECT_EQ(localDateTime(noon).offsetFromUtc(), -3 * 3600);
    const TLocalTimeMoment moment;
    EXPECT_EQ(localDateTime(noon).offsetFromUtc(), -3 * 3600);
}
