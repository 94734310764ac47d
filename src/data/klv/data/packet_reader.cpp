// Reading a data packet's text straight into its rows: the parser's events build each value of
// a row as it comes, so no document tree of the rows is made beside them. The "fields" list is
// kept as the parser's events: a list of the shape the server writes is read from them directly,
// and any other is built from them as a tree and read by fieldsFromJson, as any other packet's.
// A text whose rows come before its fields (or that names either twice), and any text with a
// fault, is read through the tree instead, which then names the fault. A packet that opens with
// a column list read a moment ago, byte for byte, takes the columns read then and has only its
// rows read.

#include "klv/data/packet_reader.h"

#include "klv/data/recent.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace json = boost::json;

namespace klv::data::detail {
namespace {

using ec_t = boost::system::error_code;

// The "fields" list as the parser told it: every event a tree of it would be built from, in
// order, with the texts of its keys and strings side by side in one buffer. Built as a tree, it
// is exactly the tree the events would have built as they came.
class FieldsEvents {
public:
    void clear()
    {
        events_.clear();
        texts_.clear();
    }
    void objectBegin() { events_.push_back({Kind::ObjectBegin}); }
    void objectEnd(std::size_t n) { events_.push_back({Kind::ObjectEnd, 0, n}); }
    void arrayBegin() { events_.push_back({Kind::ArrayBegin}); }
    void arrayEnd(std::size_t n) { events_.push_back({Kind::ArrayEnd, 0, n}); }
    void key(std::string_view s) { text(Kind::Key, s); }
    void string(std::string_view s) { text(Kind::String, s); }
    void int64(std::int64_t i) { events_.push_back({Kind::Int64, 0, 0, i}); }
    void uint64(std::uint64_t u) { events_.push_back({Kind::UInt64, 0, 0, 0, u}); }
    void real(double d) { events_.push_back({Kind::Double, 0, 0, 0, 0, d}); }
    void boolean(bool b) { events_.push_back({Kind::Bool, 0, 0, b ? 1 : 0}); }
    void null() { events_.push_back({Kind::Null}); }

    // The columns, when the list is the server's shape: objects of "name" and "type" texts, an
    // integer "size", a true-or-false "fixed" and a "flags" list of texts, each at most once,
    // and every one of them as fieldsFromJson takes it. Anything else: nullopt.
    [[nodiscard]] std::optional<Fields> direct() const;

    // The tree of the list, as the events build it.
    [[nodiscard]] json::value tree() const
    {
        json::value_stack stack;
        stack.reset();
        for (const Event& e : events_) {
            switch (e.kind) {
            case Kind::ObjectBegin:
            case Kind::ArrayBegin: break;
            case Kind::ObjectEnd: stack.push_object(e.count); break;
            case Kind::ArrayEnd: stack.push_array(e.count); break;
            case Kind::Key: stack.push_key(textOf(e)); break;
            case Kind::String: stack.push_string(textOf(e)); break;
            case Kind::Int64: stack.push_int64(e.i); break;
            case Kind::UInt64: stack.push_uint64(e.u); break;
            case Kind::Double: stack.push_double(e.d); break;
            case Kind::Bool: stack.push_bool(e.i != 0); break;
            case Kind::Null: stack.push_null(); break;
            }
        }
        return stack.release();
    }

private:
    enum class Kind : std::uint8_t {
        ObjectBegin,
        ObjectEnd,
        ArrayBegin,
        ArrayEnd,
        Key,
        String,
        Int64,
        UInt64,
        Double,
        Bool,
        Null
    };
    struct Event {
        Kind kind;
        std::size_t at = 0;     // a text's start in texts_
        std::size_t count = 0;  // a text's length, or the members or elements a container ends with
        std::int64_t i = 0;
        std::uint64_t u = 0;
        double d = 0;
    };

    void text(Kind kind, std::string_view s)
    {
        events_.push_back({kind, texts_.size(), s.size()});
        texts_.append(s.data(), s.size());
    }
    [[nodiscard]] std::string_view textOf(const Event& e) const
    {
        return std::string_view(texts_).substr(e.at, e.count);
    }

    std::vector<Event> events_;
    std::string texts_;
};

std::optional<Fields> FieldsEvents::direct() const
{
    const std::size_t n = events_.size();
    std::size_t i = 0;
    const auto is = [&](Kind kind) { return i < n && events_[i].kind == kind; };
    if (!is(Kind::ArrayBegin))
        return std::nullopt;
    ++i;
    Fields fields;
    while (is(Kind::ObjectBegin)) {
        ++i;
        FieldDef f;
        bool named = false, typed = false, sized = false, fixedSeen = false, flagged = false;
        while (is(Kind::Key)) {
            const std::string_view key = textOf(events_[i++]);
            if (key == "name" && !named && is(Kind::String)) {
                const std::string_view name = textOf(events_[i++]);
                if (name.empty())
                    return std::nullopt;
                f.name = std::string(name);
                named = true;
            } else if (key == "type" && !typed && is(Kind::String)) {
                const std::optional<FieldType> type = fieldTypeFromName(textOf(events_[i++]));
                if (!type)
                    return std::nullopt;
                f.type = *type;
                typed = true;
            } else if (key == "size" && !sized && is(Kind::Int64)) {
                const std::int64_t size = events_[i++].i;
                if (size < 0 || size > 1'000'000)
                    return std::nullopt;
                f.size = static_cast<int>(size);
                sized = true;
            } else if (key == "fixed" && !fixedSeen && is(Kind::Bool)) {
                f.fixed = events_[i++].i != 0;
                fixedSeen = true;
            } else if (key == "flags" && !flagged && is(Kind::ArrayBegin)) {
                ++i;
                f.flags = NoProviderFlags;
                while (is(Kind::String)) {
                    const ProviderFlag named = providerFlagNamed(textOf(events_[i++]));
                    if (named == NoProviderFlags)
                        return std::nullopt;
                    f.flags |= named;
                }
                if (!is(Kind::ArrayEnd))
                    return std::nullopt;
                ++i;
                flagged = true;
            } else {
                return std::nullopt;
            }
        }
        if (!is(Kind::ObjectEnd) || !named || !typed || fieldIndex(fields, f.name) >= 0)
            return std::nullopt;
        ++i;
        fields.push_back(std::move(f));
    }
    if (!is(Kind::ArrayEnd) || i + 1 != n)
        return std::nullopt;
    return fields;
}

class PacketHandler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    PacketHandler() = default;
    // For the list of rows alone, of a packet whose columns are known: the parser starts where
    // the whole packet's reading stands once it has read the columns and met the key "rows".
    explicit PacketHandler(const Fields& columns) : depth_(1), in_(Member::Rows), haveFields_(true)
    {
        packet.fields = columns;
    }

    DataPacket packet;
    // The text is not read here: a fault in it, or an order of the members only the tree reading
    // takes. Either way the tree reading gives the answer, its refusal included.
    bool needsTree = false;

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }

    // `at` below is where a value stands: 0 the document, 1 a member of the packet, 2 an element
    // of the list of rows (a row), 3 a value of a row.
    bool on_object_begin(ec_t& ec)
    {
        const int at = depth_++;
        if (in_ == Member::Fields && at > 0)
            fields_.objectBegin();
        if (at == 0 || in_ != Member::Rows)
            return true;
        return treeInstead(ec);
    }
    bool on_object_end(std::size_t n, ec_t& ec)
    {
        --depth_;
        if (in_ == Member::Fields) {
            fields_.objectEnd(n);
            return fieldsEnded(ec);
        }
        return memberEnded();
    }
    bool on_array_begin(ec_t& ec)
    {
        const int at = depth_++;
        if (at == 0)
            return treeInstead(ec);
        if (in_ == Member::Fields)
            fields_.arrayBegin();
        if (in_ != Member::Rows || at == 1)
            return true;
        if (at == 2) {
            row_.clear();
            row_.reserve(packet.fields.size());
            values_ = 0;
            return true;
        }
        return treeInstead(ec);
    }
    bool on_array_end(std::size_t n, ec_t& ec)
    {
        --depth_;
        if (in_ == Member::Fields) {
            fields_.arrayEnd(n);
            return fieldsEnded(ec);
        }
        if (in_ == Member::Rows && depth_ == 2) {
            if (values_ != packet.fields.size())
                return treeInstead(ec);
            packet.rows.push_back(std::move(row_));
            row_ = Row();
            return true;
        }
        if (in_ == Member::Rows && depth_ == 1)
            haveRows_ = true;
        return memberEnded();
    }

    bool on_key_part(json::string_view s, std::size_t, ec_t&)
    {
        if (depth_ == 1 || in_ == Member::Fields)
            text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, ec_t& ec)
    {
        if (depth_ == 1) {
            text_.append(s.data(), s.size());
            in_ = text_ == "fields" ? Member::Fields : text_ == "rows" ? Member::Rows : Member::Other;
            text_.clear();
            if (in_ == Member::Fields && haveFields_)
                return treeInstead(ec);
            if (in_ == Member::Rows && (!haveFields_ || haveRows_))
                return treeInstead(ec);
            if (in_ == Member::Fields)
                fields_.clear();
            return true;
        }
        if (in_ == Member::Fields) {
            text_.append(s.data(), s.size());
            fields_.key(text_);
            text_.clear();
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, ec_t&)
    {
        if (in_ == Member::Fields || in_ == Member::Rows)
            text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, ec_t& ec)
    {
        if (depth_ == 0)
            return treeInstead(ec);
        if (in_ == Member::Fields) {
            text_.append(s.data(), s.size());
            fields_.string(text_);
            text_.clear();
            return fieldsEnded(ec);
        }
        if (in_ != Member::Rows)
            return memberEnded();
        if (depth_ != 3 || values_ >= packet.fields.size())
            return treeInstead(ec);
        const FieldDef& field = packet.fields[values_];
        std::string_view text = s;
        if (!text_.empty()) {
            text_.append(s.data(), s.size());
            text = text_;
        }
        if (field.type == FieldType::DateTime) {
            auto dt = DateTime::parse(text);
            if (!dt)
                return treeInstead(ec);
            row_.emplace_back(*dt);
        } else {
            row_.emplace_back(text);
        }
        text_.clear();
        ++values_;
        return true;
    }

    bool on_number_part(json::string_view, ec_t&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, ec_t& ec)
    {
        return scalar(ec, [&] { fields_.int64(i); });
    }
    bool on_uint64(std::uint64_t u, json::string_view, ec_t& ec)
    {
        return scalar(ec, [&] { fields_.uint64(u); });
    }
    bool on_double(double d, json::string_view, ec_t& ec)
    {
        return scalar(ec, [&] { fields_.real(d); });
    }
    bool on_bool(bool b, ec_t& ec)
    {
        return scalar(ec, [&] { fields_.boolean(b); });
    }
    bool on_null(ec_t& ec)
    {
        if (in_ == Member::Rows && depth_ == 3) {
            if (values_ >= packet.fields.size())
                return treeInstead(ec);
            row_.emplace_back();
            ++values_;
            return true;
        }
        return scalar(ec, [&] { fields_.null(); });
    }
    bool on_comment_part(json::string_view, ec_t&) { return true; }
    bool on_comment(json::string_view, ec_t&) { return true; }

    // After the document: whether the packet had what a complete one needs.
    [[nodiscard]] bool complete() const { return !needsTree && haveFields_ && haveRows_; }

private:
    enum class Member { None, Fields, Rows, Other };

    template <class Push> bool scalar(ec_t& ec, Push push)
    {
        if (depth_ == 0 || in_ == Member::Rows)
            return treeInstead(ec);
        if (in_ == Member::Fields) {
            push();
            return fieldsEnded(ec);
        }
        return memberEnded();
    }
    // The "fields" value is complete when the parser is back among the packet's members.
    bool fieldsEnded(ec_t& ec)
    {
        if (depth_ != 1)
            return true;
        in_ = Member::None;
        haveFields_ = true;
        if (std::optional<Fields> fields = fields_.direct()) {
            packet.fields = std::move(*fields);
            return true;
        }
        try {
            packet.fields = fieldsFromJson(fields_.tree());
        } catch (const PacketError&) {
            return treeInstead(ec);
        }
        return true;
    }
    // Back among the packet's members after the value of one the reading does not use.
    bool memberEnded()
    {
        if (depth_ == 1)
            in_ = Member::None;
        return true;
    }
    bool treeInstead(ec_t& ec)
    {
        needsTree = true;
        ec = json::error::extra_data;  // any error: the parse stops here
        return false;
    }
    int depth_ = 0;
    Member in_ = Member::None;
    bool haveFields_ = false;
    bool haveRows_ = false;
    FieldsEvents fields_;
    std::string text_;  // a string or key that came in parts
    Row row_;
    std::size_t values_ = 0;  // of the row being read
};

// How the server opens every packet, and what stands between its columns and its rows.
constexpr std::string_view kColumnsOpening = R"({"fields":)";
constexpr std::string_view kRowsMember = R"(,"rows":)";

// Past the end of the array that opens `text`, in a text whose reading took it; npos when the
// text does not open with one.
std::size_t arrayExtent(std::string_view text)
{
    if (text.empty() || text[0] != '[')
        return std::string_view::npos;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '"':
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            break;
        case '[':
        case '{': ++depth; break;
        case ']':
        case '}':
            if (--depth == 0)
                return i + 1;
            break;
        default: break;
        }
    }
    return std::string_view::npos;
}

// The column lists of the last packets read, each by its text and the nesting its packet was
// allowed: the server writes a method's columns alike in every answer, so the screen's loads
// meet the same few lists again and again.
class ColumnListsSeen {
public:
    struct Known {
        std::string text;
        std::size_t maxDepth = 0;
        Fields columns;
    };

    // The list `afterOpening` opens with, followed by the rows' key, when it is one of those seen.
    [[nodiscard]] const Known* find(std::string_view afterOpening, std::size_t maxDepth) const
    {
        return known_.find([&](const Known& k) {
            return k.maxDepth == maxDepth && afterOpening.size() > k.text.size() + kRowsMember.size() &&
                   afterOpening.starts_with(k.text) && afterOpening.substr(k.text.size()).starts_with(kRowsMember);
        });
    }

    void remember(std::string_view text, std::size_t maxDepth, const Fields& columns)
    {
        if (!known_.find([&](const Known& k) { return k.maxDepth == maxDepth && k.text == text; }))
            known_.keep(Known{std::string(text), maxDepth, columns});
    }

private:
    Recent<Known> known_;
};

ColumnListsSeen& columnListsSeen()
{
    thread_local ColumnListsSeen seen;
    return seen;
}

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The packet read with the columns known from its list's text: only its rows are parsed. Any
// packet this does not take whole (a refusal, members after the rows, spaces where the server
// writes none) is left to the whole reading, which gives it its own answer.
std::optional<DataPacket> readWithKnownColumns(std::string_view text, std::size_t maxDepth, std::size_t& used)
{
    if (maxDepth < 2 || !text.starts_with(kColumnsOpening))
        return std::nullopt;
    const ColumnListsSeen::Known* known = columnListsSeen().find(text.substr(kColumnsOpening.size()), maxDepth);
    if (!known)
        return std::nullopt;
    const std::size_t rowsAt = kColumnsOpening.size() + known->text.size() + kRowsMember.size();
    json::parse_options options;
    options.max_depth = maxDepth - 1;  // the rows stand one level inside the packet
    json::basic_parser<PacketHandler> parser(options, known->columns);
    ec_t ec;
    std::size_t at = rowsAt + parser.write_some(false, text.data() + rowsAt, text.size() - rowsAt, ec);
    PacketHandler& h = parser.handler();
    if (ec || !h.complete() || at >= text.size() || text[at] != '}')
        return std::nullopt;
    for (++at; at < text.size() && isJsonSpace(text[at]);)
        ++at;
    used = at;
    return std::move(h.packet);
}

}  // namespace

std::optional<DataPacket> readDataPacket(std::string_view text)
{
    return readDataPacket(text, json::parse_options{}.max_depth);
}

std::optional<DataPacket> readDataPacket(std::string_view text, std::size_t maxDepth)
{
    std::size_t used = 0;
    std::optional<DataPacket> packet = readDataPacketAt(text, maxDepth, used);
    // Text after the packet (spaces aside) is refused: the tree reading says so.
    if (used < text.size())
        return std::nullopt;
    return packet;
}

std::optional<DataPacket> readDataPacketAt(std::string_view text, std::size_t maxDepth, std::size_t& used)
{
    if (std::optional<DataPacket> packet = readWithKnownColumns(text, maxDepth, used))
        return packet;
    json::parse_options options;
    options.max_depth = maxDepth;
    json::basic_parser<PacketHandler> parser(options);
    ec_t ec;
    used = parser.write_some(false, text.data(), text.size(), ec);
    PacketHandler& h = parser.handler();
    // A fault stops the events where it stands; the tree reading, which sees the whole text
    // before the packet, names the one it meets first (bad JSON further on, a member given
    // again later, a row's length before its values).
    if (ec || !h.complete())
        return std::nullopt;
    // The columns came from the list that opens the packet (read once, as its first member).
    if (text.starts_with(kColumnsOpening)) {
        const std::string_view list = text.substr(kColumnsOpening.size());
        if (const std::size_t extent = arrayExtent(list); extent != std::string_view::npos)
            columnListsSeen().remember(list.substr(0, extent), maxDepth, h.packet.fields);
    }
    return std::move(h.packet);
}

}  // namespace klv::data::detail
