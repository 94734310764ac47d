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

bool PacketWriter::dateTime(std::string_view s)
{
    if (s.size() > 19)
        s = s.substr(0, 19);
    if (!DateTime::parse(s))
        return false;
    // A valid date-time is already written the way toIso() writes it, but for the separator.
    separate();
    out_ += '"';
    out_.append(s.substr(0, 10));
    if (s.size() == 19) {
        out_ += 'T';
        out_.append(s.substr(11));
    } else {
        out_ += "T00:00:00";
    }
    out_ += '"';
    return true;
}

void PacketWriter::endRow()
{
    out_ += ']';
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
