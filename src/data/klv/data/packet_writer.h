#pragma once
// A data packet written as JSON text straight from its source's values, row by row, with no JSON
// value built per row: for a server that writes rows from its database columns. The text is the
// one packetJson(fields, rows) serialises to, byte for byte, so there is still one format.

#include "klv/data/packet.h"

#include <string>
#include <string_view>

namespace klv::data {

// The "fields" member's text of a layout; write it once per layout and reuse it.
[[nodiscard]] std::string fieldsJsonText(const Fields& fields);

class PacketWriter {
public:
    // Starts {"fields":FIELDS,"rows":[ at the end of `out`.
    PacketWriter(std::string& out, std::string_view fieldsText);
    void beginRow();
    void null();
    void text(std::string_view s);
    // A date-time as a database gives it: "YYYY-MM-DD HH:MM:SS" (a fraction of a second is cut
    // off) or "YYYY-MM-DD". False, with nothing written, when it is not a valid date-time.
    [[nodiscard]] bool dateTime(std::string_view s);
    void endRow();
    // Closes the rows and the packet.
    void finish();

private:
    void separate();

    std::string& out_;
    bool firstRow_ = true;
    bool firstValue_ = true;
};

}  // namespace klv::data
