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
#include <unordered_map>
#include <vector>

namespace klv::framework::detail {

class LocateIndex {
public:
    LocateIndex(std::vector<std::size_t> columns, bool caseInsensitive);

    [[nodiscard]] const std::vector<std::size_t>& columns() const { return columns_; }
    [[nodiscard]] bool caseInsensitive() const { return caseInsensitive_; }

    void add(Record* record);
    void remove(Record* record);
    void reserve(std::size_t records) { map_.reserve(records); }

    // Every record whose key columns hold the values a caller looks for, read as the key
    // columns' types read them; `visit(record)` for each, in no particular order.
    template <class Visit>
    void find(const QVariantList& values, const klv::data::Fields& fields, Visit&& visit) const
    {
        wantedFrom(values, fields);
        auto [first, last] = map_.equal_range(hashOf(wanted_));
        for (auto it = first; it != last; ++it)
            if (matches(*it->second, wanted_))
                visit(it->second);
    }

private:
    [[nodiscard]] std::uint64_t hashOf(const klv::data::Row& row) const;
    [[nodiscard]] std::uint64_t hashOf(const std::vector<std::string>& parts) const;
    void hashPart(std::uint64_t& h, std::string_view text) const;
    [[nodiscard]] bool equal(std::string_view stored, std::string_view wanted) const;
    [[nodiscard]] bool matches(const Record& record, const std::vector<std::string>& wanted) const;
    void wantedFrom(const QVariantList& values, const klv::data::Fields& fields) const;

    struct Identity {
        std::size_t operator()(std::uint64_t h) const noexcept { return static_cast<std::size_t>(h); }
    };

    std::vector<std::size_t> columns_;
    bool caseInsensitive_;
    std::unordered_multimap<std::uint64_t, Record*, Identity> map_;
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
