#include "dataset/Locate.h"

#include "dataset/FieldText.h"

#include <QDateTime>
#include <QString>

#include <algorithm>

namespace klv::framework::detail {

using klv::data::FieldType;
using klv::data::Row;
using klv::data::Value;

std::string locateText(const Value& v)
{
    if (v.isText())
        return v.text();
    if (v.isDateTime())
        return v.dateTime().toIso();
    return {};
}

LocateIndex::LocateIndex(std::vector<std::size_t> columns, bool caseInsensitive)
    : columns_(std::move(columns)), caseInsensitive_(caseInsensitive)
{
}

void LocateIndex::appendPart(std::string& key, std::string_view text) const
{
    // Length-prefixed parts: no separator character can make two different keys meet.
    if (caseInsensitive_ && std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        key += std::to_string(text.size());
        key += ':';
        for (char c : text)
            key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (caseInsensitive_) {
        const QByteArray folded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toUtf8();
        key += std::to_string(folded.size());
        key += ':';
        key.append(folded.constData(), static_cast<std::size_t>(folded.size()));
    } else {
        key += std::to_string(text.size());
        key += ':';
        key += text;
    }
}

std::string LocateIndex::keyOf(const Row& row) const
{
    std::string key;
    for (std::size_t c : columns_) {
        const Value& v = row[c];
        if (v.isText())
            appendPart(key, v.text());
        else
            appendPart(key, locateText(v));
    }
    return key;
}

std::string LocateIndex::keyOf(const QVariantList& values, const klv::data::Fields& fields) const
{
    std::string key;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const QVariant& v = i < static_cast<std::size_t>(values.size()) ? values[static_cast<qsizetype>(i)] : QVariant();
        std::string text;
        if (!v.isValid() || v.isNull()) {
            // empty text, as a null field reads
        } else if (fields[columns_[i]].type == FieldType::DateTime) {
            if (v.metaType().id() == QMetaType::QDateTime)
                text = fromQDateTime(v.toDateTime()).toIso();
            else if (v.metaType().id() == QMetaType::QDate)
                text = fromQDateTime(v.toDate().startOfDay()).toIso();
            else if (auto dt = parseDateTimeText(v.toString()))
                text = dt->toIso();
            else
                text = v.toString().toStdString();
        } else {
            text = v.toString().toStdString();
        }
        appendPart(key, text);
    }
    return key;
}

void LocateIndex::add(Record* record)
{
    map_.emplace(keyOf(record->values), record);
}

void LocateIndex::remove(Record* record)
{
    auto [first, last] = map_.equal_range(keyOf(record->values));
    for (auto it = first; it != last; ++it) {
        if (it->second == record) {
            map_.erase(it);
            return;
        }
    }
}

LocateIndex& LocateIndexes::get(const std::vector<std::size_t>& columns, bool caseInsensitive, const RecordStore& store)
{
    auto key = std::make_pair(columns, caseInsensitive);
    auto it = indexes_.find(key);
    if (it == indexes_.end()) {
        it = indexes_.emplace(key, LocateIndex(columns, caseInsensitive)).first;
        for (const auto& r : store.records)
            it->second.add(r.get());
    }
    return it->second;
}

void LocateIndexes::remember(Record* record)
{
    for (auto& [key, index] : indexes_)
        index.add(record);
}

void LocateIndexes::forget(Record* record)
{
    for (auto& [key, index] : indexes_)
        index.remove(record);
}

}  // namespace klv::framework::detail
