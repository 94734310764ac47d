#include "klv/data/packet_writer.h"

#include "klv/data/json_string.h"

#include <boost/json.hpp>

#include <cstring>

namespace klv::data {

std::string fieldsJsonText(const Fields& fields)
{
    return boost::json::serialize(toJson(fields));
}

PacketWriter::PacketWriter(std::string& out, std::string_view fieldsText) : out_(out)
{
    out_ += R"({"fields":)";
    out_ += fieldsText;
    out_ += R"(,"rows":[)";
}

void PacketWriter::beginRow()
{
    if (!firstRow_)
        out_ += ',';
    firstRow_ = false;
    firstValue_ = true;
    out_ += '[';
}

void PacketWriter::separate()
{
    if (!firstValue_)
        out_ += ',';
    firstValue_ = false;
}

void PacketWriter::null()
{
    out_.append(firstValue_ ? std::string_view("null") : std::string_view(",null"));
    firstValue_ = false;
}

void PacketWriter::text(std::string_view s)
{
    std::size_t plain = 0;
    while (plain < s.size() && !jsonEscaped[static_cast<unsigned char>(s[plain])])
        ++plain;
    // Most values escape nothing: the separator, the quotes and the text go in with one growth.
    const std::size_t at = out_.size();
    const std::size_t comma = firstValue_ ? 0 : 1;
    firstValue_ = false;
    out_.resize(at + comma + 1 + plain + (plain == s.size() ? 1 : 0));
    char* p = out_.data() + at;
    if (comma)
        *p++ = ',';
    *p++ = '"';
    std::memcpy(p, s.data(), plain);
    if (plain == s.size()) {
        p[plain] = '"';
        return;
    }
    appendJsonStringFrom(out_, s, plain);
}

namespace {

// A date-time's text in a packet: "YYYY-MM-DDTHH:MM:SS", quoted.
constexpr std::size_t dateTimeBytes = 21;

// A valid stored date-time ("YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD") put at p the way toIso()
// writes it, quoted: the separator becomes 'T' and a date alone gets midnight. Returns the end.
char* putDateTime(char* p, std::string_view s)
{
    *p++ = '"';
    std::memcpy(p, s.data(), 10);
    p += 10;
    *p++ = 'T';
    std::memcpy(p, s.size() == 19 ? s.data() + 11 : "00:00:00", 8);
    p += 8;
    *p++ = '"';
    return p;
}

}  // namespace

bool PacketWriter::dateTime(std::string_view s)
{
    s = s.substr(0, 19);
    if (!DateTime::parse(s))
        return false;
    separate();
    const std::size_t at = out_.size();
    out_.resize(at + dateTimeBytes);
    putDateTime(out_.data() + at, s);
    return true;
}

void PacketWriter::endRow()
{
    out_ += ']';
}

const FieldDef* PacketWriter::row(const Fields& fields, std::span<const std::optional<std::string_view>> values)
{
    // The most the row can take when nothing escapes: "," "[" and "]", and each value with its
    // separator and quotes ("null" and a date-time's own width).
    std::size_t most = 3;
    for (std::size_t i = 0; i < values.size(); ++i)
        most += !values[i] ? 5 : fields[i].type == FieldType::DateTime ? dateTimeBytes + 1 : values[i]->size() + 3;
    const std::size_t at = out_.size();
    out_.resize(at + most);
    char* p = out_.data() + at;
    if (!firstRow_)
        *p++ = ',';
    *p++ = '[';
    bool escapes = false;
    for (std::size_t i = 0; i < values.size() && !escapes; ++i) {
        if (i)
            *p++ = ',';
        const std::optional<std::string_view>& v = values[i];
        if (!v) {
            std::memcpy(p, "null", 4);
            p += 4;
        } else if (fields[i].type == FieldType::DateTime) {
            const std::string_view s = v->substr(0, 19);
            if (!DateTime::parse(s)) {
                out_.resize(at);
                return &fields[i];
            }
            p = putDateTime(p, s);
        } else {
            *p++ = '"';
            for (const char c : *v) {
                escapes |= jsonEscaped[static_cast<unsigned char>(c)];
                *p++ = c;
            }
            *p++ = '"';
        }
    }
    if (escapes) {
        // Rare: a text with a quote, a backslash or a control character.
        out_.resize(at);
        return rowValueByValue(fields, values);
    }
    *p++ = ']';
    out_.resize(static_cast<std::size_t>(p - out_.data()));
    firstRow_ = false;
    return nullptr;
}

const FieldDef* PacketWriter::rowValueByValue(const Fields& fields,
                                              std::span<const std::optional<std::string_view>> values)
{
    beginRow();
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i])
            null();
        else if (fields[i].type != FieldType::DateTime)
            text(*values[i]);
        else if (!dateTime(*values[i]))
            return &fields[i];
    }
    endRow();
    return nullptr;
}

void PacketWriter::finish()
{
    out_ += "]}";
}

PacketSequenceWriter::PacketSequenceWriter(std::string_view opening, std::size_t capacity)
{
    text_.reserve(capacity);
    text_ += opening;
}

void PacketSequenceWriter::start(const PacketLayout& layout)
{
    if (writer_) {
        writer_->finish();
        text_ += ',';
    }
    layout_ = &layout;
    writer_.emplace(text_, layout.fieldsText);
}

std::string PacketSequenceWriter::finish()
{
    writer_->finish();
    return std::move(text_);
}

}  // namespace klv::data
