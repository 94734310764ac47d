#include "dataset/LocalTime.h"

#include <array>
#include <cstddef>
#include <memory>

namespace klv::framework {

namespace {

// The last few answers of one kind, the oldest replaced first.
template <class Key> class RecentAnswers {
public:
    const QDateTime* find(const Key& key) const
    {
        for (std::size_t i = 0; i < used_; ++i)
            if (entries_[i].key == key)
                return &entries_[i].answer;
        return nullptr;
    }

    const QDateTime& keep(const Key& key, QDateTime answer)
    {
        Entry& slot = entries_[next_];
        next_ = (next_ + 1) % entries_.size();
        if (used_ < entries_.size())
            ++used_;
        slot = Entry{key, std::move(answer)};
        return slot.answer;
    }

private:
    struct Entry {
        Key key{};
        QDateTime answer;
    };
    std::array<Entry, 8> entries_{};
    std::size_t used_ = 0;
    std::size_t next_ = 0;
};

struct Moment {
    RecentAnswers<klv::data::DateTime> dateTimes;
    RecentAnswers<QDate> dayStarts;
    // Today and the span of the clock (milliseconds since the epoch) it covers; empty until read.
    QDate today;
    qint64 todayFrom = 0;
    qint64 todayUntil = 0;
};

thread_local std::unique_ptr<Moment> current;

QDateTime builtLocally(const klv::data::DateTime& dt)
{
    return QDateTime(QDate(dt.year, dt.month, dt.day), QTime(dt.hour, dt.minute, dt.second));
}

}  // namespace

TLocalTimeMoment::TLocalTimeMoment() : began_(!current)
{
    if (began_)
        current = std::make_unique<Moment>();
}

TLocalTimeMoment::~TLocalTimeMoment()
{
    if (began_)
        current.reset();
}

QDateTime localDateTime(const klv::data::DateTime& dt)
{
    if (!current)
        return builtLocally(dt);
    if (const QDateTime* known = current->dateTimes.find(dt))
        return *known;
    return current->dateTimes.keep(dt, builtLocally(dt));
}

QDateTime localStartOfDay(QDate date)
{
    if (!current)
        return date.startOfDay();
    if (const QDateTime* known = current->dayStarts.find(date))
        return *known;
    return current->dayStarts.keep(date, date.startOfDay());
}

QDate localToday()
{
    if (!current)
        return QDate::currentDate();
    Moment& m = *current;
    if (m.today.isValid()) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (now >= m.todayFrom && now < m.todayUntil)
            return m.today;
    }
    // The day's span is that of the zone's day: its first moment up to the next day's first.
    const QDate today = QDate::currentDate();
    const QDateTime from = today.startOfDay();
    const QDateTime until = today.addDays(1).startOfDay();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (from.isValid() && until.isValid() && now >= from.toMSecsSinceEpoch() && now < until.toMSecsSinceEpoch()) {
        m.today = today;
        m.todayFrom = from.toMSecsSinceEpoch();
        m.todayUntil = until.toMSecsSinceEpoch();
    } else {
        m.today = QDate();  // the day turned while it was read: nothing kept
    }
    return today;
}

}  // namespace klv::framework
