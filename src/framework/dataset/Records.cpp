/*
 * Keeps a set's rows in memory along with what has changed since they were loaded or last merged.
 * Inserting, updating and removing mark each record's status, keep its loaded values, and number
 * it from one shared counter when it first changes. The change list is derived from those marks on
 * request, sorted by that number, and merging then accepts the current values as the new baseline.
 */
#include "dataset/Records.h"

#include <algorithm>

namespace klv::framework::detail {

using klv::data::Change;
using klv::data::ChangeOp;
using klv::data::Row;

RecordStore::RecordStore(const RecordStore& other) : deleted(other.deleted), nextSeq(other.nextSeq)
{
    records.reserve(other.records.size());
    for (const auto& r : other.records)
        records.push_back(std::make_unique<Record>(*r));
}

// The copy is built in full before anything here is replaced, so an exception while copying leaves
// this store as it was.
RecordStore& RecordStore::operator=(const RecordStore& other)
{
    if (this != &other) {
        RecordStore copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void RecordStore::load(std::vector<Row>&& rows)
{
    records.clear();
    records.reserve(rows.size());
    for (Row& row : rows) {
        auto r = std::make_unique<Record>();
        r->values = std::move(row);
        records.push_back(std::move(r));
    }
    deleted.clear();
    nextSeq = 1;
}

// An index past the end appends. The returned pointer survives later insertions and erasures of
// other records, since the vector moves only the owning pointers.
Record* RecordStore::insertAt(std::size_t index, Row values)
{
    auto r = std::make_unique<Record>();
    r->values = std::move(values);
    r->status = RecordStatus::Inserted;
    r->changeSeq = nextSeq++;
    Record* raw = r.get();
    records.insert(records.begin() + static_cast<std::ptrdiff_t>(std::min(index, records.size())), std::move(r));
    return raw;
}

void RecordStore::update(Record& record, Row values)
{
    switch (record.status) {
    // Still a plain insert with its first number, now carrying the newer values.
    case RecordStatus::Inserted: record.values = std::move(values); break;
    case RecordStatus::Unchanged:
        // Must come before the new values are stored, or the loaded ones would be lost.
        record.original = std::move(record.values);
        record.values = std::move(values);
        record.status = RecordStatus::Modified;
        record.changeSeq = nextSeq++;
        break;
    case RecordStatus::Modified:
        record.values = std::move(values);
        if (record.values == record.original) {
            // Edited back to what was loaded: no change left for this record.
            record.original.clear();
            record.status = RecordStatus::Unchanged;
            record.changeSeq = 0;
        }
        break;
    }
}

// The index must be in range; the record is destroyed, so pointers to it dangle afterwards.
void RecordStore::removeAt(std::size_t index)
{
    Record& r = *records[index];
    switch (r.status) {
    case RecordStatus::Inserted: break;  // never reached the server: nothing to report
    case RecordStatus::Unchanged: deleted.push_back({std::move(r.values), nextSeq++}); break;
    // Reports the loaded values, not the edited ones, under the number of the first edit: after a
    // load, update A (1), insert B (2), delete A gives delete A (1), then insert B (2).
    case RecordStatus::Modified: deleted.push_back({std::move(r.original), r.changeSeq}); break;
    }
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(index));
}

// Gives the number of records when the pointer is not found.
std::size_t RecordStore::indexOf(const Record* record) const
{
    auto it = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.get() == record; });
    return static_cast<std::size_t>(it - records.begin());
}

int RecordStore::changeCount() const
{
    int n = static_cast<int>(deleted.size());
    for (const auto& r : records)
        if (r->status != RecordStatus::Unchanged)
            ++n;
    return n;
}

// The rows are pointed to, not copied, so the result holds only until the store next changes.
std::vector<RecordStore::ChangeRef> RecordStore::changeRefs() const
{
    struct Entry {
        std::uint64_t seq;
        ChangeRef change;
    };
    std::vector<Entry> entries;
    for (const auto& r : records) {
        if (r->status == RecordStatus::Inserted)
            entries.push_back({r->changeSeq, {ChangeOp::Insert, nullptr, &r->values}});
        else if (r->status == RecordStatus::Modified)
            entries.push_back({r->changeSeq, {ChangeOp::Update, &r->original, &r->values}});
    }
    for (const DeletedRecord& d : deleted)
        entries.push_back({d.changeSeq, {ChangeOp::Delete, &d.original, nullptr}});
    // The order in which records first changed, so the server replays them as they happened.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
    std::vector<ChangeRef> out;
    out.reserve(entries.size());
    for (const Entry& e : entries)
        out.push_back(e.change);
    return out;
}

std::vector<Change> RecordStore::changes() const
{
    std::vector<Change> out;
    const std::vector<ChangeRef> refs = changeRefs();
    out.reserve(refs.size());
    for (const ChangeRef& c : refs)
        out.push_back(Change{c.op, c.oldRow ? *c.oldRow : Row(), c.newRow ? *c.newRow : Row()});
    return out;
}

void RecordStore::merge()
{
    for (auto& r : records) {
        r->status = RecordStatus::Unchanged;
        r->original.clear();
        r->changeSeq = 0;
    }
    deleted.clear();
    nextSeq = 1;
}

}  // namespace klv::framework::detail
