#pragma once
// Taking a packet in a layout: its columns matched to the layout's by name and type, its rows
// rearranged into the layout's order and checked against it. The record set and the server
// both receive packets this way, whatever the order or the extra columns of the sender.

#include "klv/data/packet.h"

#include <cstddef>
#include <vector>

namespace klv::data {

class LayoutMatch {
public:
    // Every column of `layout` must be among `actual` with its type; otherwise PacketError names
    // the first missing or mistyped one. Columns of `actual` the layout does not know are ignored.
    // The last few matches made on this thread are kept by their two lists and taken again for
    // equal lists.
    LayoutMatch(const Fields& layout, const Fields& actual);

    // For each layout column, its index among the actual ones.
    [[nodiscard]] const std::vector<std::size_t>& sources() const { return sources_; }
    // The same columns in the same order: rows are taken as they are.
    [[nodiscard]] bool identity() const { return identity_; }

    // Puts a row of the actual columns into the layout's order, in place. The row must hold one
    // value per actual column, each null or of its column's type; otherwise PacketError names
    // `what` (as "Registro 3 do pacote").
    void arrange(Row& row, const char* what, std::size_t index) const;

private:
    // Each layout column found among the actual ones by name; throws PacketError as above.
    void matchByName(const Fields& layout, const Fields& actual);

    const Fields& actual_;
    std::vector<std::size_t> sources_;
    bool identity_ = false;
};

// The packet in `layout`: the layout's fields, every row arranged as above. Throws PacketError.
[[nodiscard]] DataPacket inLayout(const Fields& layout, DataPacket&& packet);
// The same for a change packet; the old and new rows of every change are arranged.
[[nodiscard]] ChangePacket inLayout(const Fields& layout, ChangePacket&& packet);

}  // namespace klv::data
