#pragma once
// Internal to the data core: the data packet read from its text without a document tree.

#include "klv/data/packet.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace klv::data::detail {

// The packet, or nullopt when the text is one the tree reading is to answer: its members come in
// an order only the tree reading takes (rows before fields), or it is refused (the tree reading,
// which sees the whole text first, names the fault as dataPacketFromJson does), text after the
// packet included. Never throws PacketError.
[[nodiscard]] std::optional<DataPacket> readDataPacket(std::string_view text);
// The same for a packet that stands inside a larger text: it may nest maxDepth arrays and
// objects (itself included), so that it takes exactly what the larger text's reading would.
[[nodiscard]] std::optional<DataPacket> readDataPacket(std::string_view text, std::size_t maxDepth);
// The packet at the start of a larger text, read as far as it goes: `used` is how many of the
// text's characters it and the spaces after it took. Whatever follows is not looked at.
// A refused packet gives nullopt too.
[[nodiscard]] std::optional<DataPacket> readDataPacketAt(std::string_view text, std::size_t maxDepth,
                                                         std::size_t& used);

}  // namespace klv::data::detail
