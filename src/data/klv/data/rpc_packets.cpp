// An answer whose value is data packets, read with the packets taken straight from its text
// (no document tree of their rows). The envelope around them is read by parseReply itself, with
// the value replaced by null, so the two readings cannot differ in what they accept of it.

#include "klv/data/packet_reader.h"
#include "klv/data/rpc.h"

#include <boost/json/parse_options.hpp>

#include <optional>
#include <string>
#include <vector>

namespace klv::data::rpc {
namespace {

// A walk over the text of the envelope, as far as it is what the server writes: members whose
// keys carry no escapes, each value skipped whole. Any other shape stops the walk (nullopt), and
// the answer is read as a tree; what the walk passes over is checked by the readings after it.
class Walk {
public:
    explicit Walk(std::string_view text) : s_(text) {}

    [[nodiscard]] std::size_t at()
    {
        space();
        return i_;
    }
    // Past a value read by another reader, which took the text up to `to`.
    void moveTo(std::size_t to) { i_ = to; }
    bool eat(char c)
    {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    // A key and its colon.
    std::optional<std::string_view> key()
    {
        space();
        if (i_ >= s_.size() || s_[i_] != '"')
            return std::nullopt;
        const std::size_t begin = ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\')
                return std::nullopt;
            ++i_;
        }
        if (i_ >= s_.size())
            return std::nullopt;
        const std::string_view k = s_.substr(begin, i_ - begin);
        ++i_;
        if (!eat(':'))
            return std::nullopt;
        return k;
    }
    // Passes over one value: a string (its escapes included), a number or word, or an object or
    // array with everything inside. Strings, most of a packet, are crossed a quote at a time.
    bool skipValue()
    {
        space();
        const std::size_t begin = i_;
        int depth = 0;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '"') {
                if (!skipString())
                    return false;
                if (depth == 0)
                    return true;
                continue;
            }
            switch (c) {
            case '{':
            case '[': ++depth; break;
            case '}':
            case ']':
                if (depth == 0)
                    return i_ > begin;
                if (--depth == 0) {
                    ++i_;
                    return true;
                }
                break;
            case ',':
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                if (depth == 0)
                    return i_ > begin;
                break;
            default: break;
            }
            ++i_;
        }
        return depth == 0 && i_ > begin;
    }

private:
    // From an opening quote to past its closing one: the next quote not escaped by an odd run of
    // backslashes before it.
    bool skipString()
    {
        for (std::size_t from = i_ + 1;;) {
            const std::size_t quote = s_.find('"', from);
            if (quote == std::string_view::npos)
                return false;
            std::size_t slashes = 0;
            while (quote - slashes > i_ + 1 && s_[quote - slashes - 1] == '\\')
                ++slashes;
            if (slashes % 2 == 0) {
                i_ = quote + 1;
                return true;
            }
            from = quote + 1;
        }
    }

    void space()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
            ++i_;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// The packets, each read where the walk meets it (the one object, or each object of the array)
// and the walk taken on where its reading ended. A packet the reader leaves to the tree (one it
// refuses among them) stops the walk.
bool walkPackets(Walk& w, std::string_view body, const PacketValue& expected, std::size_t maxDepth,
                 std::vector<DataPacket>& packets)
{
    const auto packet = [&] {
        const std::size_t begin = w.at();
        if (begin >= body.size() || body[begin] != '{')
            return false;
        std::size_t used = 0;
        std::optional<DataPacket> read = detail::readDataPacketAt(body.substr(begin), maxDepth, used);
        if (!read)
            return false;
        packets.push_back(std::move(*read));
        w.moveTo(begin + used);
        return true;
    };
    if (!expected.array)
        return packet();
    if (!w.eat('[') || w.eat(']'))
        return false;
    do {
        if (packets.size() == expected.count || !packet())
            return false;
    } while (w.eat(','));
    return w.eat(']') && packets.size() == expected.count;
}

// Where the value of result stands in the body (one "result" with one "value", of the shape
// expected), and its packets.
std::optional<std::pair<std::size_t, std::size_t>> valueSpan(std::string_view body, const PacketValue& expected,
                                                             std::size_t maxDepth, std::vector<DataPacket>& packets)
{
    Walk w(body);
    if (!w.eat('{') || w.eat('}'))
        return std::nullopt;
    std::optional<std::pair<std::size_t, std::size_t>> span;
    bool sawResult = false;
    do {
        const auto k = w.key();
        if (!k)
            return std::nullopt;
        if (*k != "result") {
            if (!w.skipValue())
                return std::nullopt;
            continue;
        }
        if (sawResult || !w.eat('{') || w.eat('}'))
            return std::nullopt;
        sawResult = true;
        do {
            const auto member = w.key();
            if (!member)
                return std::nullopt;
            const std::size_t begin = w.at();
            if (*member != "value") {
                if (!w.skipValue())
                    return std::nullopt;
                continue;
            }
            if (span || !walkPackets(w, body, expected, maxDepth, packets))
                return std::nullopt;
            span.emplace(begin, w.at() - begin);
        } while (w.eat(','));
        if (!w.eat('}'))
            return std::nullopt;
    } while (w.eat(','));
    if (!w.eat('}'))
        return std::nullopt;
    return span;
}

}  // namespace

Reply parsePacketReply(std::string_view body, const PacketValue& expected)
{
    // Inside the whole answer a packet stands below the envelope's object, its result and, in an
    // array, the array: the nesting a packet may have is less by as many levels.
    const std::size_t levelsAbove = expected.array ? 3 : 2;
    const std::size_t maxDepth = boost::json::parse_options{}.max_depth - levelsAbove;
    std::vector<DataPacket> packets;
    const std::optional<std::pair<std::size_t, std::size_t>> span = valueSpan(body, expected, maxDepth, packets);
    if (!span)
        return parseReply(body);  // the tree reading says why, for a packet refused
    const std::string_view value = body.substr(span->first, span->second);
    std::string envelope;
    envelope.reserve(body.size() - value.size() + 4);
    envelope.append(body.substr(0, span->first));
    envelope.append("null");
    envelope.append(body.substr(span->first + span->second));
    Reply reply = parseReply(envelope);
    if (!reply.ok)
        return parseReply(body);
    reply.packets = std::move(packets);
    reply.packetsRead = true;
    return reply;
}

}  // namespace klv::data::rpc
