#pragma once
// Internal to the data core: the data packet read from its text without a document tree.

#include "klv/data/packet.h"

#include <optional>
#include <string_view>

namespace klv::data::detail {

// The packet, or nullopt when the text's members come in an order only the tree reading takes
// (rows before fields). Throws PacketError as dataPacketFromJson and parseDataPacket do.
[[nodiscard]] std::optional<DataPacket> readDataPacket(std::string_view text);

}  // namespace klv::data::detail
