#include "dataset/Locate.h"

#include "dataset/FieldText.h"

#include <QDateTime>
#include <QString>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <functional>

namespace klv::framework::detail {

using klv::data::FieldType;
using klv::data::Row;
using klv::data::Value;

namespace {

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A key part's length, four bytes, least significant first; returns where its text goes.
char* putLength(char* at, std::size_t length)
{
    const auto n = static_cast<std::uint32_t>(length);
    at[0] = static_cast<char>(n & 0xff);
    at[1] = static_cast<char>((n >> 8) & 0xff);
    at[2] = static_cast<char>((n >> 16) & 0xff);
    at[3] = static_cast<char>(n >> 24);
    return at + 4;
}

std::string caseFolded(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

}  // namespace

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

// A part is its length (four bytes) and its text, so no two different keys run together;
// folded first when letter case does not count (ASCII letters directly, the rest as Unicode folds).
void LocateIndex::appendPart(std::string& out, std::string_view text) const
{
    std::string folded;
    if (caseInsensitive_ && !isAscii(text)) {
        folded = caseFolded(text);
        text = folded;
    }
    const std::size_t at = out.size();
    out.resize(at + 4 + text.size());
    char* p = putLength(out.data() + at, text.size());
    if (caseInsensitive_)
        for (const char c : text)
            *p++ = lowerAscii(c);
    else
        std::memcpy(p, text.data(), text.size());
}

// A text the caller gives as the part appendPart makes of its UTF-8 form, when every character
// is ASCII (UTF-8 is then the characters themselves, and folding is lowering the letters);
// false, with nothing written, otherwise.
bool LocateIndex::appendAsciiPart(std::string& out, const QString& text) const
{
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.utf16());
    const auto n = static_cast<std::size_t>(text.size());
    char16_t any = 0;
    for (std::size_t i = 0; i < n; ++i)
        any |= chars[i];
    if (any >= 0x80)
        return false;
    const std::size_t at = out.size();
    out.resize(at + 4 + n);
    char* p = putLength(out.data() + at, n);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = static_cast<char>(chars[i]);
        *p++ = caseInsensitive_ ? lowerAscii(c) : c;
    }
    return true;
}

void LocateIndex::keyInto(std::string& out, const Row& row) const
{
    for (std::size_t c : columns_) {
        const Value& v = row[c];
        if (v.isText())
            appendPart(out, v.text());
        else if (v.isDateTime())
            appendPart(out, v.dateTime().toIso());
        else
            appendPart(out, {});
    }
}

std::uint64_t LocateIndex::hashOf(std::string_view key)
{
    return std::hash<std::string_view>{}(key);
}

void LocateIndex::wantedFrom(const QVariantList& values, const klv::data::Fields& fields) const
{
    wanted_.clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        std::string& text = part_;
        text.clear();
        static const QVariant none;
        const QVariant& v = i < static_cast<std::size_t>(values.size()) ? values[static_cast<qsizetype>(i)] : none;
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
        } else if (v.metaType().id() == QMetaType::QString) {
            // The common case, without a QString copy or a temporary byte array of its own.
            const QString& s = *static_cast<const QString*>(v.constData());
            if (appendAsciiPart(wanted_, s))
                continue;
            text.resize(static_cast<std::size_t>(s.size()) * 3);
            utf8_.resetState();
            const char* end = utf8_.appendToBuffer(text.data(), s);
            text.resize(static_cast<std::size_t>(end - text.data()));
        } else {
            text = v.toString().toStdString();
        }
        appendPart(wanted_, text);
    }
}

void LocateIndex::reserve(std::size_t records)
{
    std::size_t size = 16;
    while (size < 2 * records)
        size *= 2;
    if (size <= slots_.size())
        return;
    slots_.assign(size, Slot{});
    entries_.reserve(records);
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].record)
            place(entries_[i].hash, static_cast<std::uint32_t>(i));
}

void LocateIndex::place(std::uint64_t hash, std::uint32_t entry)
{
    std::size_t i = hash & mask();
    while (slots_[i].entry != kEmpty)
        i = (i + 1) & mask();
    slots_[i] = Slot{static_cast<std::uint32_t>(hash >> 32), entry};
}

// Drops the keys of removed records once they outnumber the live ones.
void LocateIndex::compact()
{
    std::vector<Entry> live;
    live.reserve(count_);
    std::string keys;
    for (const Entry& e : entries_) {
        if (!e.record)
            continue;
        live.push_back(Entry{e.record, keys.size(), e.keyLength, e.hash});
        keys.append(keyOf(e));
    }
    entries_ = std::move(live);
    keys_ = std::move(keys);
    std::fill(slots_.begin(), slots_.end(), Slot{});
    for (std::size_t i = 0; i < entries_.size(); ++i)
        place(entries_[i].hash, static_cast<std::uint32_t>(i));
}

void LocateIndex::add(Record* record)
{
    if (2 * (count_ + 1) > slots_.size())
        reserve(2 * (count_ + 1));
    if (entries_.size() - count_ > count_ + 1024 || entries_.size() >= kEmpty)
        compact();
    const std::size_t offset = keys_.size();
    keyInto(keys_, record->values);
    const std::string_view key(keys_.data() + offset, keys_.size() - offset);
    const std::uint64_t h = hashOf(key);
    entries_.push_back(Entry{record, offset, key.size(), h});
    place(h, static_cast<std::uint32_t>(entries_.size() - 1));
    ++count_;
}

void LocateIndex::remove(Record* record)
{
    if (slots_.empty())
        return;
    wanted_.clear();
    keyInto(wanted_, record->values);
    const std::uint64_t h = hashOf(wanted_);
    std::size_t i = h & mask();
    while (slots_[i].entry != kEmpty && entries_[slots_[i].entry].record != record)
        i = (i + 1) & mask();
    if (slots_[i].entry == kEmpty)
        return;
    entries_[slots_[i].entry].record = nullptr;
    // Close the gap: a later slot of the run moves back when its home is not between the gap
    // and itself, so every run stays unbroken.
    for (std::size_t j = (i + 1) & mask(); slots_[j].entry != kEmpty; j = (j + 1) & mask()) {
        const std::size_t home = entries_[slots_[j].entry].hash & mask();
        const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!homeBetween) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{};
    --count_;
}

void LocateIndex::addAll(const std::vector<std::unique_ptr<Record>>& records)
{
    if (!entries_.empty()) {
        for (const auto& r : records)
            add(r.get());
        return;
    }
    // A new index over a whole store, in two walks that each wait on memory a few records at a
    // time, not one by one: every key made first (the records and their values lie all over the
    // heap: the ones a few steps ahead are asked for while this one is read), then every key put
    // in its slot (the slots a few keys ahead asked for likewise).
    constexpr std::size_t recordAhead = 16;
    constexpr std::size_t valuesAhead = 8;
    constexpr std::size_t slotsAhead = 8;
    const std::size_t n = records.size();
    reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + recordAhead < n)
            __builtin_prefetch(records[i + recordAhead].get());
        if (i + valuesAhead < n) {
            const Value* values = records[i + valuesAhead]->values.data();
            for (std::size_t c : columns_)
                __builtin_prefetch(values + c);
        }
        const std::size_t offset = keys_.size();
        keyInto(keys_, records[i]->values);
        if (i == 0)
            keys_.reserve(keys_.size() * n + n);  // keys of one layout differ little in length
        const std::string_view key(keys_.data() + offset, keys_.size() - offset);
        entries_.push_back(Entry{records[i].get(), offset, key.size(), hashOf(key)});
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (i + slotsAhead < n)
            __builtin_prefetch(&slots_[entries_[i + slotsAhead].hash & mask()]);
        place(entries_[i].hash, static_cast<std::uint32_t>(i));
    }
    count_ = n;
}

bool LocateIndex::keyChanges(const Row& before, const Row& after) const
{
    return std::any_of(columns_.begin(), columns_.end(), [&](std::size_t c) { return !(before[c] == after[c]); });
}

LocateIndex& LocateIndexes::get(const std::vector<std::size_t>& columns, bool caseInsensitive, const RecordStore& store)
{
    for (const auto& index : indexes_)
        if (index->caseInsensitive() == caseInsensitive && index->columns() == columns)
            return *index;
    auto index = std::make_unique<LocateIndex>(columns, caseInsensitive);
    index->reserve(store.records.size());
    index->addAll(store.records);
    indexes_.push_back(std::move(index));
    return *indexes_.back();
}

void LocateIndexes::remember(Record* record)
{
    for (auto& index : indexes_)
        index->add(record);
}

void LocateIndexes::forget(Record* record)
{
    for (auto& index : indexes_)
        index->remove(record);
}

void LocateIndexes::beforeChange(Record* record, const Row& next)
{
    moving_.clear();
    for (auto& index : indexes_)
        if (index->keyChanges(record->values, next)) {
            index->remove(record);
            moving_.push_back(index.get());
        }
}

void LocateIndexes::afterChange(Record* record)
{
    for (LocateIndex* index : moving_)
        index->add(record);
    moving_.clear();
}

}  // namespace klv::framework::detail
