#pragma once
// Hash indexes behind Locate: one per list of key columns and letter-case option, built the
// first time a locate needs it and kept up to date as records are stored, inserted and deleted,
// so a locate per row over a large set stays a hash lookup.

#include "dataset/Records.h"

#include <QVariantList>

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace klv::framework::detail {

class LocateIndex {
public:
    LocateIndex(std::vector<std::size_t> columns, bool caseInsensitive);

    [[nodiscard]] std::string keyOf(const klv::data::Row& row) const;
    // The key of the values a caller looks for, read as the key columns' types read them.
    [[nodiscard]] std::string keyOf(const QVariantList& values, const klv::data::Fields& fields) const;

    void add(Record* record);
    void remove(Record* record);
    [[nodiscard]] auto find(const std::string& key) const { return map_.equal_range(key); }

private:
    void appendPart(std::string& key, std::string_view text) const;

    std::vector<std::size_t> columns_;
    bool caseInsensitive_;
    std::unordered_multimap<std::string, Record*> map_;
};

class LocateIndexes {
public:
    LocateIndex& get(const std::vector<std::size_t>& columns, bool caseInsensitive, const RecordStore& store);
    void remember(Record* record);  // after the record was added or its values stored
    void forget(Record* record);    // before the record is removed or its values change
    void clear() { indexes_.clear(); }

private:
    std::map<std::pair<std::vector<std::size_t>, bool>, LocateIndex> indexes_;
};

// A value as locate and the filter read it: null as empty text, a date-time in ISO form.
[[nodiscard]] std::string locateText(const klv::data::Value& v);

}  // namespace klv::framework::detail
