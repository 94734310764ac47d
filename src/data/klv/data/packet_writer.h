#pragma once
// A data packet written as JSON text straight from its source's values, row by row, with no JSON
// value built per row: for a server that writes rows from its database columns. The text is the
// one packetJson(fields, rows) serialises to, byte for byte, so there is still one format.

#include "klv/data/packet.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    // A whole row of `fields` (null or text each, date-times as dateTime() takes them), the same
    // bytes as beginRow(), a value at a time and endRow(): a row whose texts escape nothing goes
    // in with one growth of the text. Returns nullptr, or the date-time field whose value is no
    // date-time (the text is then unfinished and must be dropped).
    [[nodiscard]] const FieldDef* row(const Fields& fields, std::span<const std::optional<std::string_view>> values);
    // Closes the rows and the packet.
    void finish();

private:
    void separate();
    const FieldDef* rowValueByValue(const Fields& fields, std::span<const std::optional<std::string_view>> values);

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

    // One row, a value per field of the layout, in its order. Returns nullptr, or the date-time
    // field whose stored value is no date-time (the text is then unfinished and must be dropped).
    [[nodiscard]] const FieldDef* addValues(std::span<const std::optional<std::string_view>> values)
    {
        return writer_->row(layout_->fields, values);
    }

    // The same, `column(i)` giving the i-th value as std::optional<std::string_view>.
    template <class ColumnValue> [[nodiscard]] const FieldDef* add(const ColumnValue& column)
    {
        values_.resize(layout_->fields.size());
        for (std::size_t i = 0; i < values_.size(); ++i)
            values_[i] = column(i);
        return addValues(values_);
    }

    // Ends the last packet and hands the text over.
    [[nodiscard]] std::string finish();

private:
    std::string text_;
    const PacketLayout* layout_ = nullptr;
    std::optional<PacketWriter> writer_;
    std::vector<std::optional<std::string_view>> values_;
};

}  // namespace klv::data
