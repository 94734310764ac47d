#pragma once
// Hash indexes behind Locate: one per list of key columns and letter-case option, built the
// first time a locate needs it and kept up to date as records are stored, inserted and deleted,
// so a locate per row over a large set stays a hash lookup. The hash is computed from the field
// values themselves (no key text is built per record); a lookup then compares the values.

#include "dataset/Records.h"

#include <QStringEncoder>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace klv::framework::detail {

class LocateIndex {
public:
    LocateIndex(std::vector<std::size_t> columns, bool caseInsensitive);

    [[nodiscard]] const std::vector<std::size_t>& columns() const { return columns_; }
    [[nodiscard]] bool caseInsensitive() const { return caseInsensitive_; }

    void add(Record* record);
    void remove(Record* record);
    void reserve(std::size_t records);

    // Every record whose key columns hold the values a caller looks for, read as the key
    // columns' types read them; `visit(record)` for each, in no particular order.
    template <class Visit>
    void find(const QVariantList& values, const klv::data::Fields& fields, Visit&& visit) const
    {
        wantedFrom(values, fields);
        const std::uint64_t h = hashOf(wanted_);
        if (slots_.empty())
            return;
        for (std::size_t i = h & mask(); slots_[i].record; i = (i + 1) & mask())
            if (slots_[i].hash == h && matches(*slots_[i].record, wanted_))
                visit(slots_[i].record);
    }

private:
    [[nodiscard]] std::uint64_t hashOf(const klv::data::Row& row) const;
    [[nodiscard]] std::uint64_t hashOf(const std::vector<std::string>& parts) const;
    void hashPart(std::uint64_t& h, std::string_view text) const;
    [[nodiscard]] bool equal(std::string_view stored, std::string_view wanted) const;
    [[nodiscard]] bool matches(const Record& record, const std::vector<std::string>& wanted) const;
    void wantedFrom(const QVariantList& values, const klv::data::Fields& fields) const;

    // Open addressing with linear probing: one flat array, no node per record. Records with the
    // same key (or the same hash) sit in one run of slots; an empty slot ends every run.
    struct Slot {
        std::uint64_t hash = 0;
        Record* record = nullptr;  // null: empty
    };
    [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
    void place(const Slot& slot);

    std::vector<std::size_t> columns_;
    bool caseInsensitive_;
    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::size_t count_ = 0;
    mutable std::vector<std::string> wanted_;  // the values looked for, as text (reused between calls)
    mutable QStringEncoder utf8_{QStringEncoder::Utf8};
};

class LocateIndexes {
public:
    // The index of these columns and option, built over the store the first time it is asked for.
    // The reference stays valid until clear().
    LocateIndex& get(const std::vector<std::size_t>& columns, bool caseInsensitive, const RecordStore& store);
    void remember(Record* record);  // after the record was added or its values stored
    void forget(Record* record);    // before the record is removed or its values change
    void clear() { indexes_.clear(); }

private:
    // A set keeps one or two key lists: a short list searched in order beats any map here.
    std::vector<std::unique_ptr<LocateIndex>> indexes_;
};

// A value as locate and the filter read it: null as empty text, a date-time in ISO form.
[[nodiscard]] std::string locateText(const klv::data::Value& v);

}  // namespace klv::framework::detail
