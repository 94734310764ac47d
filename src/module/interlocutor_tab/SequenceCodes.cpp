/*
 * Counts how many rows hold each numeric code, so the highest one can be found with a given row
 * set aside. A query rebuilds the counts when the set's stored revision has moved on. beforeStore
 * and afterStore bracket one store: the first notes the revision and the row's old code, the
 * second shifts the counts to the new code or marks them invalid for the next query to rebuild.
 */
#include "interlocutor_tab/SequenceCodes.h"

#include <charconv>
#include <string>

namespace Cli_klv40317 {

using klv::framework::TClientDataSet;
using klv::framework::TField;

// A code counts when its whole text is a number (codes are compared as stored text).
std::optional<long long> SequenceCodes::numberAt(const TClientDataSet& set, const TField& code, int row)
{
    const klv::data::Value& value = set.storedValueAt(row, code);
    if (!value.isText())
        return std::nullopt;
    const std::string& text = value.text();
    long long number = 0;
    // "007" counts as 7; "12A", "+5" and an empty text are left out.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

void SequenceCodes::rebuild(const TClientDataSet& set, const TField& code)
{
    counts_.clear();
    for (int row = 0, rows = set.RecordCount(); row < rows; ++row)
        if (const auto number = numberAt(set, code, row))
            ++counts_[*number];
    valid_ = true;
    revision_ = set.storedRevision();
}

long long SequenceCodes::highestApart(const TClientDataSet& set, const TField& code, int self)
{
    if (!valid_ || revision_ != set.storedRevision())
        rebuild(set, code);
    const std::optional<long long> own = self >= 0 ? numberAt(set, code, self) : std::nullopt;
    for (auto it = counts_.rbegin(); it != counts_.rend(); ++it) {
        // With 7 held once and 3 below it, the row holding 7 gets 3; were 7 held twice, it would
        // get 7.
        if (own && it->first == *own && it->second == 1)
            continue;  // held by that row alone
        return it->first > 0 ? it->first : 0;
    }
    return 0;
}

void SequenceCodes::beforeStore(const TClientDataSet& set, const TField& code, int self)
{
    pending_ = Pending{set.storedRevision(), self >= 0 ? numberAt(set, code, self) : std::nullopt};
}

void SequenceCodes::afterStore(const TClientDataSet& set, const TField& code)
{
    const std::optional<Pending> pending = pending_;
    // Cleared before any return, so a noted store is applied at most once.
    pending_.reset();
    // Only a store made from where the counts stood, of a row still shown, can be applied.
    if (!pending || !valid_ || revision_ != pending->revision || set.Filtered() || set.RecNo() < 1) {
        valid_ = false;
        return;
    }
    if (pending->previous) {
        const auto it = counts_.find(*pending->previous);
        // A code left at zero must go, or highestApart would still return it.
        if (it != counts_.end() && --it->second == 0)
            counts_.erase(it);
    }
    // RecNo counts from 1, rows from 0.
    if (const auto number = numberAt(set, code, set.RecNo() - 1))
        ++counts_[*number];
    revision_ = set.storedRevision();
}

}  // namespace Cli_klv40317
