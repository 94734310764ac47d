#pragma once
// A data packet written as JSON text straight from its source's values, row by row, with no JSON
// value built per row: for a server that writes rows from its database columns. The text is the
// one packetJson(fields, rows) serialises to, byte for byte, so there is still one format.

#include "klv/data/packet.h"

#include <cstddef>
#include <optional>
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

// A layout with its "fields" text, written once and reused by every packet of that layout.
struct PacketLayout {
    explicit PacketLayout(const Fields& layoutFields) : fields(layoutFields), fieldsText(fieldsJsonText(layoutFields))
    {
    }
    const Fields& fields;
    std::string fieldsText;
};

// Data packets written one after the other into one text, each row straight from its source's
// column values (null or text, in the layout's order): no row is copied out, and a date-time is
// checked and written as it is stored.
class PacketSequenceWriter {
public:
    // `opening`: text before the first packet, e.g. the "[" of an array of packets; `capacity`:
    // the text's room at the start (a text of known size is then not copied as it grows).
    explicit PacketSequenceWriter(std::string_view opening = {}, std::size_t capacity = 16 * 1024);

    // Starts the next packet; the one before, if any, ends.
    void start(const PacketLayout& layout);

    // One row; `column(i)` gives the i-th value as std::optional<std::string_view>. Returns
    // nullptr, or the date-time field whose stored value is no date-time (the text is then
    // unfinished and must be dropped).
    template <class ColumnValue> [[nodiscard]] const FieldDef* add(const ColumnValue& column)
    {
        writer_->beginRow();
        for (std::size_t i = 0; i < layout_->fields.size(); ++i) {
            const std::optional<std::string_view> v = column(i);
            if (!v)
                writer_->null();
            else if (layout_->fields[i].type != FieldType::DateTime)
                writer_->text(*v);
            else if (!writer_->dateTime(*v))
                return &layout_->fields[i];
        }
        writer_->endRow();
        return nullptr;
    }

    // Ends the last packet and hands the text over.
    [[nodiscard]] std::string finish();

private:
    std::string text_;
    const PacketLayout* layout_ = nullptr;
    std::optional<PacketWriter> writer_;
};

}  // namespace klv::data
