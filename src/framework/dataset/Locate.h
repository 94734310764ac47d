#pragma once
// Hash indexes behind Locate: one per list of key columns and letter-case option, built the
// first time a locate needs it and kept up to date as records are stored, inserted and deleted,
// so a locate per row over a large set stays a hash lookup. Each record's key is kept in the index
// in compared form, so a lookup touches the index's own compact arrays, not the records' values.

#include "dataset/Records.h"

#include <QStringEncoder>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace klv::framework::detail {

class LocateIndex {
public:
    LocateIndex(std::vector<std::size_t> columns, bool caseInsensitive);

    [[nodiscard]] const std::vector<std::size_t>& columns() const { return columns_; }
    [[nodiscard]] bool caseInsensitive() const { return caseInsensitive_; }

    void add(Record* record);
    void addAll(const std::vector<std::unique_ptr<Record>>& records);
    void remove(Record* record);
    void reserve(std::size_t records);
    // Whether these values would put the record elsewhere in the index.
    [[nodiscard]] bool keyChanges(const klv::data::Row& before, const klv::data::Row& after) const;

    // Every record whose key columns hold the values a caller looks for, read as the key
    // columns' types read them; `visit(record)` for each, in no particular order.
    template <class Visit> void find(const QVariantList& values, const klv::data::Fields& fields, Visit&& visit) const
    {
        if (slots_.empty())
            return;
        wantedFrom(values, fields);
        const std::uint64_t h = hashOf(wanted_);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t i = h & mask(); slots_[i].entry != kEmpty; i = (i + 1) & mask()) {
            const Entry& e = entries_[slots_[i].entry];
            if (slots_[i].tag == tag && keyOf(e) == wanted_)
                visit(e.record);
        }
    }

private:
    // Each record's key is kept here, already in the form a lookup compares (every column's text,
    // case-folded for a case-insensitive index, each after its length), so a lookup reads one
    // short run of bytes instead of the record's values. Entries and keys are appended in the
    // order records are added, so a walk in record order reads them in order too.
    struct Entry {
        Record* record = nullptr;  // null: removed
        std::size_t keyOffset = 0;
        std::size_t keyLength = 0;
        std::uint64_t hash = 0;
    };
    // Open addressing with linear probing: one flat array of small slots, no node per record.
    // Records with the same key (or the same hash) sit in one run of slots; an empty slot ends
    // every run. The tag is the hash's upper half, to pass over most other keys without reading them.
    static constexpr std::uint32_t kEmpty = 0xffffffffu;
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t entry = kEmpty;
    };

    void keyInto(std::string& out, const klv::data::Row& row) const;
    void appendPart(std::string& out, std::string_view text) const;
    [[nodiscard]] bool appendAsciiPart(std::string& out, const QString& text) const;
    [[nodiscard]] static std::uint64_t hashOf(std::string_view key);
    [[nodiscard]] std::string_view keyOf(const Entry& e) const { return {keys_.data() + e.keyOffset, e.keyLength}; }
    void wantedFrom(const QVariantList& values, const klv::data::Fields& fields) const;
    [[nodiscard]] std::size_t mask() const { return slots_.size() - 1; }
    void place(std::uint64_t hash, std::uint32_t entry);
    void compact();

    std::vector<std::size_t> columns_;
    bool caseInsensitive_;
    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::vector<Entry> entries_;
    std::string keys_;
    std::size_t count_ = 0;       // entries still holding a record
    mutable std::string wanted_;  // the key looked for (reused between calls)
    mutable std::string part_;    // one value's text while it is folded
    mutable QStringEncoder utf8_{QStringEncoder::Utf8};
};

class LocateIndexes {
public:
    // The index of these columns and option, built over the store the first time it is asked for.
    // The reference stays valid until clear().
    LocateIndex& get(const std::vector<std::size_t>& columns, bool caseInsensitive, const RecordStore& store);
    void remember(Record* record);  // after the record was added or its values stored
    void forget(Record* record);    // before the record is removed
    // Around storing new values in a record: out of the indexes whose key they change, then back.
    void beforeChange(Record* record, const klv::data::Row& next);
    void afterChange(Record* record);
    void clear() { indexes_.clear(); }

private:
    // A set keeps one or two key lists: a short list searched in order beats any map here.
    std::vector<std::unique_ptr<LocateIndex>> indexes_;
    std::vector<LocateIndex*> moving_;  // between beforeChange and afterChange
};

// A value as locate and the filter read it: null as empty text, a date-time in ISO form.
[[nodiscard]] std::string locateText(const klv::data::Value& v);

}  // namespace klv::framework::detail
