#include "dataset/Locate.h"

#include "dataset/FieldText.h"

#include <QDateTime>
#include <QString>
#include <QStringEncoder>

#include <algorithm>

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

std::string caseFolded(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

// FNV-1a over the bytes; each part ends with its length, so no two different keys run together.
constexpr std::uint64_t kOffset = 14695981039346656037ull;
constexpr std::uint64_t kPrime = 1099511628211ull;

void mix(std::uint64_t& h, unsigned char byte)
{
    h = (h ^ byte) * kPrime;
}

// Spreads the high bits over the low ones, from which a slot is chosen.
std::uint64_t finish(std::uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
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
    : columns_(std::move(columns)), caseInsensitive_(caseInsensitive), wanted_(columns_.size())
{
}

void LocateIndex::hashPart(std::uint64_t& h, std::string_view text) const
{
    std::string folded;
    if (caseInsensitive_ && !isAscii(text)) {
        folded = caseFolded(text);
        text = folded;
    }
    for (char c : text)
        mix(h, static_cast<unsigned char>(caseInsensitive_ ? lowerAscii(c) : c));
    for (std::size_t n = text.size(); n; n >>= 8)
        mix(h, static_cast<unsigned char>(n & 0xff));
    mix(h, 0xff);
}

std::uint64_t LocateIndex::hashOf(const Row& row) const
{
    std::uint64_t h = kOffset;
    for (std::size_t c : columns_) {
        const Value& v = row[c];
        if (v.isText())
            hashPart(h, v.text());
        else if (v.isDateTime())
            hashPart(h, v.dateTime().toIso());
        else
            hashPart(h, {});
    }
    return finish(h);
}

std::uint64_t LocateIndex::hashOf(const std::vector<std::string>& parts) const
{
    std::uint64_t h = kOffset;
    for (const std::string& p : parts)
        hashPart(h, p);
    return finish(h);
}

bool LocateIndex::equal(std::string_view stored, std::string_view wanted) const
{
    if (!caseInsensitive_)
        return stored == wanted;
    if (isAscii(stored) && isAscii(wanted))
        return stored.size() == wanted.size()
               && std::equal(stored.begin(), stored.end(), wanted.begin(),
                             [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
    return caseFolded(stored) == caseFolded(wanted);
}

bool LocateIndex::matches(const Record& record, const std::vector<std::string>& wanted) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Value& v = record.values[columns_[i]];
        const bool same = v.isText() ? equal(v.text(), wanted[i]) : equal(locateText(v), wanted[i]);
        if (!same)
            return false;
    }
    return true;
}

void LocateIndex::wantedFrom(const QVariantList& values, const klv::data::Fields& fields) const
{
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        std::string& text = wanted_[i];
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
            text.resize(static_cast<std::size_t>(s.size()) * 3);
            utf8_.resetState();
            const char* end = utf8_.appendToBuffer(text.data(), s);
            text.resize(static_cast<std::size_t>(end - text.data()));
        } else {
            text = v.toString().toStdString();
        }
    }
}

void LocateIndex::reserve(std::size_t records)
{
    std::size_t size = 16;
    while (size < 2 * records)
        size *= 2;
    if (size <= slots_.size())
        return;
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    for (const Slot& s : old)
        if (s.record)
            place(s);
}

void LocateIndex::place(const Slot& slot)
{
    std::size_t i = slot.hash & mask();
    while (slots_[i].record)
        i = (i + 1) & mask();
    slots_[i] = slot;
}

void LocateIndex::add(Record* record)
{
    if (2 * (count_ + 1) > slots_.size())
        reserve(2 * (count_ + 1));
    place(Slot{hashOf(record->values), record});
    ++count_;
}

void LocateIndex::remove(Record* record)
{
    if (slots_.empty())
        return;
    const std::uint64_t h = hashOf(record->values);
    std::size_t i = h & mask();
    while (slots_[i].record && slots_[i].record != record)
        i = (i + 1) & mask();
    if (!slots_[i].record)
        return;
    // Close the gap: a later slot of the run moves back when its home is not between the gap
    // and itself, so every run stays unbroken.
    for (std::size_t j = (i + 1) & mask(); slots_[j].record; j = (j + 1) & mask()) {
        const std::size_t home = slots_[j].hash & mask();
        const bool homeBetween = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!homeBetween) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = Slot{};
    --count_;
}

LocateIndex& LocateIndexes::get(const std::vector<std::size_t>& columns, bool caseInsensitive, const RecordStore& store)
{
    for (const auto& index : indexes_)
        if (index->caseInsensitive() == caseInsensitive && index->columns() == columns)
            return *index;
    auto index = std::make_unique<LocateIndex>(columns, caseInsensitive);
    index->reserve(store.records.size());
    for (const auto& r : store.records)
        index->add(r.get());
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

}  // namespace klv::framework::detail
