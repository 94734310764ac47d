#pragma once
// The last few entries a thread met, kept in turn: once all places are taken, the oldest gives
// way to the next entry kept. For the small caches of things a screen meets again at every load
// (column lists, layout matches, a layout's change text).

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace klv::data {

template <class Entry, std::size_t Places = 4> class Recent {
public:
    // The first entry kept that `matches`, or none.
    template <class Matches> [[nodiscard]] const Entry* find(Matches&& matches) const
    {
        for (std::size_t i = 0; i < used_; ++i)
            if (matches(entries_[i]))
                return &entries_[i];
        return nullptr;
    }

    const Entry& keep(Entry entry)
    {
        Entry& slot = entries_[next_];
        slot = std::move(entry);
        next_ = (next_ + 1) % Places;
        used_ = std::min(used_ + 1, Places);
        return slot;
    }

private:
    std::array<Entry, Places> entries_{};
    std::size_t used_ = 0;
    std::size_t next_ = 0;
};

}  // namespace klv::data
