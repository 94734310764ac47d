#pragma once
// The numeric codes of the interlocutor list and how many rows hold each, so that the highest
// code apart from one row's is read without going through the whole list at every store.
// Rebuilt from the rows whenever the set reports stored rows other than those it was made
// from; a store of the form's own is applied to it as it completes.

#include "dataset/TClientDataSet.h"

#include <cstdint>
#include <map>
#include <optional>

namespace Cli_klv40317 {

class SequenceCodes {
public:
    // The highest numeric code of the stored rows, leaving out the row at `self` (-1: none);
    // 0 when there is none.
    long long highestApart(const klv::framework::TClientDataSet& set, const klv::framework::TField& code, int self);
    // The record at `self` (-1: a new one) is about to be stored with its code decided.
    void beforeStore(const klv::framework::TClientDataSet& set, const klv::framework::TField& code, int self);
    // The record was stored and is the set's current one.
    void afterStore(const klv::framework::TClientDataSet& set, const klv::framework::TField& code);

private:
    static std::optional<long long> numberAt(const klv::framework::TClientDataSet& set,
                                             const klv::framework::TField& code, int row);
    void rebuild(const klv::framework::TClientDataSet& set, const klv::framework::TField& code);

    std::map<long long, int> counts_;  // code → rows holding it
    bool valid_ = false;
    std::uint64_t revision_ = 0;  // the set's stored revision counts_ describes

    struct Pending {
        std::uint64_t revision;
        std::optional<long long> previous;  // the code the stored row held before
    };
    std::optional<Pending> pending_;
};

}  // namespace Cli_klv40317
