#include "klv/data/rpc.h"

#include "klv/data/json_error.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <optional>

namespace json = boost::json;

namespace klv::data::rpc {
namespace {

bool validId(const json::value& id)
{
    return id.is_null() || id.is_string() || id.is_int64() || id.is_uint64();
}

BadRequest bad(json::value id, int code, std::string message)
{
    return BadRequest{std::move(id), Error{code, std::move(message), nullptr}};
}

// A scalar that needs no escaping (null, a boolean, an integer) appended as Boost.JSON writes it;
// false for anything else.
bool appendPlainScalar(std::string& out, const json::value& v)
{
    char digits[24];
    switch (v.kind()) {
    case json::kind::null: out += "null"; return true;
    case json::kind::bool_: out += v.get_bool() ? "true" : "false"; return true;
    case json::kind::int64:
        out.append(digits, std::to_chars(digits, digits + sizeof digits, v.get_int64()).ptr);
        return true;
    case json::kind::uint64:
        out.append(digits, std::to_chars(digits, digits + sizeof digits, v.get_uint64()).ptr);
        return true;
    default: return false;
    }
}

// An array appended as json::serialize writes it: here when it holds only such scalars (a
// call's params of nulls), otherwise by Boost.JSON.
void appendJson(std::string& out, const json::array& a)
{
    const std::size_t at = out.size();
    out += '[';
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i)
            out += ',';
        if (!appendPlainScalar(out, a[i])) {
            out.resize(at);
            out += json::serialize(a);
            return;
        }
    }
    out += ']';
}

// An id appended as json::serialize writes it.
void appendJson(std::string& out, const json::value& v)
{
    if (!appendPlainScalar(out, v))
        out += json::serialize(v);
}

}  // namespace

std::string serialize(const Request& r)
{
    // Written member by member: an object around the params would copy them (a change packet
    // can be most of a request).
    std::string out = "{\"jsonrpc\":\"2.0\",\"id\":";
    out += json::serialize(r.id);
    out += ",\"method\":";
    out += json::serialize(json::string_view(r.method));
    out += ",\"params\":";
    if (r.paramTexts.empty()) {
        out += json::serialize(r.params);
    } else {
        std::size_t written = 0;
        for (const std::string_view text : r.paramTexts)
            written += text.size();
        out.reserve(out.size() + written + 64);
        out += '[';
        for (std::size_t i = 0; i < r.params.size(); ++i) {
            if (i)
                out += ',';
            if (i < r.paramTexts.size() && !r.paramTexts[i].empty())
                out += r.paramTexts[i];
            else
                appendJson(out, r.params[i]);
        }
        out += ']';
    }
    out += '}';
    return out;
}

namespace {

// A request of the usual shape read straight from the parser's events, without the tree: an
// object of "jsonrpc" (the text "2.0"), "id" (null, a text or an integer), "method" (a text not
// empty) and, if present, "params" (an array of scalars), each once and no other member. Any
// other body, good or bad, is declined and read through the tree, which then decides; so a
// request read here is the one the tree gives: the same parser and options, the same values
// (numbers as the parser hands them over, texts unescaped), params in the storage they end in
// there (the caller's `storage`, where the tree's params stay).
class PlainRequestHandler {
public:
    explicit PlainRequestHandler(json::storage_ptr storage) : params(std::move(storage)) {}

    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code& ec)
    {
        if (depth_ != 0)
            return decline(ec);
        depth_ = 1;
        return true;
    }
    bool on_object_end(std::size_t, json::error_code&)
    {
        depth_ = 0;
        return true;
    }
    bool on_array_begin(json::error_code& ec)
    {
        if (depth_ != 1 || member_ != Member::Params)
            return decline(ec);
        depth_ = 2;
        return true;
    }
    bool on_array_end(std::size_t, json::error_code&)
    {
        depth_ = 1;
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&)
    {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code& ec)
    {
        text_.append(s.data(), s.size());
        member_ = memberNamed(text_);
        text_.clear();
        const unsigned bit = 1u << static_cast<unsigned>(member_);
        if (member_ == Member::Other || (seen_ & bit) != 0)
            return decline(ec);
        seen_ |= bit;
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&)
    {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec)
    {
        std::string_view whole(s.data(), s.size());
        if (!text_.empty()) {
            text_.append(s.data(), s.size());
            whole = text_;
        }
        bool taken = true;
        if (depth_ == 2)
            params.emplace_back(json::string_view(whole.data(), whole.size()));
        else if (depth_ == 1 && member_ == Member::Jsonrpc)
            versionGood = whole == "2.0";
        else if (depth_ == 1 && member_ == Member::Method)
            method.assign(whole);
        else if (depth_ == 1 && member_ == Member::Id)
            id = json::string(json::string_view(whole.data(), whole.size()));
        else
            taken = false;
        text_.clear();
        return taken || decline(ec);
    }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) { return scalar(json::value(i), true, ec); }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec)
    {
        return scalar(json::value(u), true, ec);
    }
    bool on_double(double d, json::string_view, json::error_code& ec) { return scalar(json::value(d), false, ec); }
    bool on_bool(bool b, json::error_code& ec) { return scalar(json::value(b), false, ec); }
    bool on_null(json::error_code& ec) { return scalar(json::value(nullptr), true, ec); }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

    // Whether the members the call needs were there, each as it must be.
    [[nodiscard]] bool complete() const
    {
        return versionGood && !method.empty() && (seen_ & (1u << static_cast<unsigned>(Member::Method))) != 0;
    }

    json::array params;
    json::value id = nullptr;
    std::string method;
    bool versionGood = false;

private:
    enum class Member : unsigned { Jsonrpc, Id, Method, Params, Other };

    static Member memberNamed(std::string_view name)
    {
        if (name == "jsonrpc")
            return Member::Jsonrpc;
        if (name == "id")
            return Member::Id;
        if (name == "method")
            return Member::Method;
        if (name == "params")
            return Member::Params;
        return Member::Other;
    }

    // A scalar in params, or an id's (`mayBeId`: null or an integer).
    bool scalar(json::value v, bool mayBeId, json::error_code& ec)
    {
        if (depth_ == 2) {
            params.emplace_back(std::move(v));
            return true;
        }
        if (depth_ == 1 && member_ == Member::Id && mayBeId) {
            id = std::move(v);
            return true;
        }
        return decline(ec);
    }

    static bool decline(json::error_code& ec)
    {
        ec = json::error::exception;
        return false;
    }

    int depth_ = 0;  // 1 inside the object, 2 inside its params
    Member member_ = Member::Other;
    unsigned seen_ = 0;
    std::string text_;  // a key's or a text's parts so far
};

// Bodies up to this size may be read without the tree: what their values take stays far below
// any limit a caller's storage may set on a body's cost, so neither reading meets it.
constexpr std::size_t plainRequestLimit = 4096;

std::optional<Request> plainRequest(std::string_view body, const json::storage_ptr& storage)
{
    if (body.size() > plainRequestLimit)
        return std::nullopt;
    json::basic_parser<PlainRequestHandler> parser{json::parse_options(), storage};
    boost::system::error_code ec;
    const std::size_t read = parser.write_some(false, body.data(), body.size(), ec);
    PlainRequestHandler& h = parser.handler();
    if (ec || read < body.size() || !h.complete())
        return std::nullopt;
    // Made with the params rather than assigned them, which would copy them out of `storage`.
    return Request{h.id, std::move(h.method), std::move(h.params), {}};
}

}  // namespace

std::variant<Request, BadRequest> parseRequest(std::string_view body, json::storage_ptr storage)
{
    if (std::optional<Request> plain = plainRequest(body, storage))
        return std::move(*plain);
    return parseRequestAsTree(body, std::move(storage));
}

std::variant<Request, BadRequest> parseRequestAsTree(std::string_view body, json::storage_ptr storage)
{
    // The parser's own stack lives in `storage` too: for one long array it holds every element
    // before the array is made.
    boost::system::error_code ec;
    json::parser parser(storage);
    parser.reset(storage);
    parser.write(body.data(), body.size(), ec);
    json::value v = ec ? json::value() : parser.release();
    if (ec)
        return bad(nullptr, ParseError, "Requisição com JSON inválido: " + jsonErrorText(ec) + ".");
    if (!v.is_object())
        return bad(nullptr, InvalidRequest, "Requisição deve ser um objeto JSON-RPC.");
    json::object& o = v.get_object();
    json::value id = nullptr;
    if (const json::value* pid = o.if_contains("id"); pid && validId(*pid))
        id = *pid;
    const json::value* version = o.if_contains("jsonrpc");
    if (!version || *version != "2.0")
        return bad(id, InvalidRequest, "Requisição sem \"jsonrpc\":\"2.0\".");
    if (const json::value* pid = o.if_contains("id"); pid && !validId(*pid))
        return bad(nullptr, InvalidRequest, "Identificador da requisição inválido.");
    const json::value* method = o.if_contains("method");
    if (!method || !method->is_string() || method->get_string().empty())
        return bad(id, InvalidRequest, "Requisição sem o nome do método.");
    // An array assigned keeps its own storage, copying what it is given from another: the
    // params are made in `storage` and handed on by moving, so they stay where they were read.
    json::array params(storage);
    if (json::value* given = o.if_contains("params")) {
        if (!given->is_array())
            return bad(id, InvalidRequest, "Os argumentos (\"params\") devem ser uma lista.");
        params = std::move(given->get_array());
    }
    return Request{id, std::string(method->get_string().data(), method->get_string().size()), std::move(params), {}};
}

std::string serializeSuccess(json::value id, json::value value, json::array params)
{
    return serializeSuccessText(id, json::serialize(value), params);
}

// {"jsonrpc":"2.0","id":ID,"result":{"value":VALUE,"params":PARAMS}}, as serialising that
// object would write it.
std::string serializeSuccessText(const json::value& id, std::string_view valueText, const json::array& params)
{
    std::string out;
    out.reserve(valueText.size() + 128);
    out += R"({"jsonrpc":"2.0","id":)";
    appendJson(out, id);
    out += R"(,"result":{"value":)";
    out += valueText;
    out += R"(,"params":)";
    appendJson(out, params);
    out += "}}";
    return out;
}

std::string serializeError(const json::value& id, const Error& e)
{
    json::object err{{"code", e.code}, {"message", e.message}};
    if (!e.data.is_null())
        err["data"] = e.data;
    return json::serialize(json::object{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(err)}});
}

Reply transportFailure(std::string message, std::string detail)
{
    Reply r;
    r.ok = false;
    r.error.code = TransportFailure;
    r.error.message = std::move(message);
    r.error.data = json::object{{"detail", std::move(detail)}};
    return r;
}

namespace {

const std::string& invalidReply()
{
    static const std::string invalid = "Resposta inválida do servidor de aplicação.";
    return invalid;
}

// What the client makes of an answer read as a JSON value.
Reply replyFrom(json::value& v)
{
    const std::string& invalid = invalidReply();
    if (!v.is_object())
        return transportFailure(invalid, "a resposta não é um objeto JSON-RPC");
    json::object& o = v.get_object();
    const json::value* version = o.if_contains("jsonrpc");
    if (!version || *version != "2.0")
        return transportFailure(invalid, "resposta sem \"jsonrpc\":\"2.0\"");
    Reply r;
    if (json::value* id = o.if_contains("id"))
        r.id = *id;
    if (json::value* err = o.if_contains("error")) {
        if (!err->is_object())
            return transportFailure(invalid, "membro \"error\" não é um objeto");
        json::object& e = err->get_object();
        const json::value* code = e.if_contains("code");
        const json::value* message = e.if_contains("message");
        if (!code || !code->is_int64() || !message || !message->is_string())
            return transportFailure(invalid, "erro sem \"code\" ou \"message\"");
        r.ok = false;
        r.error.code = static_cast<int>(code->get_int64());
        r.error.message = std::string(message->get_string().data(), message->get_string().size());
        if (json::value* data = e.if_contains("data"))
            r.error.data = std::move(*data);
        return r;
    }
    json::value* result = o.if_contains("result");
    if (!result || !result->is_object())
        return transportFailure(invalid, "resposta sem \"result\" nem \"error\"");
    json::object& res = result->get_object();
    json::value* value = res.if_contains("value");
    json::value* params = res.if_contains("params");
    if (!value || (params && !params->is_array()))
        return transportFailure(invalid, "\"result\" sem \"value\" ou com \"params\" inválido");
    r.ok = true;
    r.value = std::move(*value);
    if (params)
        r.params = std::move(params->get_array());
    return r;
}

// Builds the value json::parse builds, except that the elements of an array under "params" in
// an object under "result" in the top object, at the positions `unread` marks, are read through
// (the parser checks their text all the same) and stand as null. Everything else goes to the
// value stack exactly as Boost.JSON's own parser hands it over, so duplicate members, limits and
// errors come out the same.
class UnreadParamsHandler {
public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    UnreadParamsHandler(std::uint64_t unread, unsigned char* buffer, std::size_t size)
        : st(json::storage_ptr(), buffer, size), unread_(unread)
    {
    }

    json::value_stack st;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) { return opened(false); }
    bool on_object_end(std::size_t n, json::error_code&)
    {
        if (closed())
            st.push_object(n);
        return true;
    }
    bool on_array_begin(json::error_code&) { return opened(true); }
    bool on_array_end(std::size_t n, json::error_code&)
    {
        if (closed())
            st.push_array(n);
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&)
    {
        if (skipOpen_ == 0) {
            st.push_chars(s);
            if (depth_ <= 2)
                key_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&)
    {
        if (skipOpen_ == 0) {
            st.push_key(s);
            if (depth_ <= 2) {
                key_.append(s.data(), s.size());
                keyIsResult_ = depth_ == 1 && key_ == "result";
                keyIsParams_ = depth_ == 2 && key_ == "params";
                key_.clear();
            }
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&)
    {
        if (scalarBegins())
            st.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code&)
    {
        if (scalarEnds())
            st.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view, json::error_code&)
    {
        scalarBegins();
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code&)
    {
        if (scalarEnds())
            st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code&)
    {
        if (scalarEnds())
            st.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view, json::error_code&)
    {
        if (scalarEnds())
            st.push_double(d);
        return true;
    }
    bool on_bool(bool b, json::error_code&)
    {
        if (scalarEnds())
            st.push_bool(b);
        return true;
    }
    bool on_null(json::error_code&)
    {
        if (scalarEnds())
            st.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    // A value begins at the current depth: true when it is an unread param or inside one.
    bool skipsValueBeginning()
    {
        if (skipOpen_ > 0)
            return true;
        if (depth_ != 3 || !paramsOpen_)
            return false;
        const std::size_t position = nextParam_++;
        return position < 64 && (unread_ >> position & 1u) != 0;
    }

    bool opened(bool array)
    {
        const bool skipped = skipsValueBeginning();
        if (skipped) {
            ++skipOpen_;
        } else if (depth_ == 0) {
            rootIsObject_ = !array;
        } else if (depth_ == 1) {
            resultOpen_ = !array && rootIsObject_ && keyIsResult_;
        } else if (depth_ == 2) {
            paramsOpen_ = array && resultOpen_ && keyIsParams_;
            nextParam_ = 0;
        }
        ++depth_;
        return true;
    }

    // A container ends: true when it goes to the stack as itself.
    bool closed()
    {
        --depth_;
        if (depth_ == 1)
            resultOpen_ = false;
        else if (depth_ == 2)
            paramsOpen_ = false;
        if (skipOpen_ == 0)
            return true;
        if (--skipOpen_ == 0)
            st.push_null();  // the unread param's place
        return false;
    }

    // A scalar handed over in parts: its first part decides where it goes.
    bool scalarBegins()
    {
        if (!scalarOpen_) {
            scalarOpen_ = true;
            scalarSkipped_ = skipsValueBeginning();
        }
        return !scalarSkipped_;
    }

    // A scalar is complete: true when it goes to the stack as itself.
    bool scalarEnds()
    {
        const bool skipped = scalarOpen_ ? scalarSkipped_ : skipsValueBeginning();
        scalarOpen_ = false;
        if (!skipped)
            return true;
        if (skipOpen_ == 0)
            st.push_null();  // the unread param's place
        return false;
    }

    std::uint64_t unread_;
    std::size_t depth_ = 0;      // containers open
    std::size_t skipOpen_ = 0;   // containers open inside an unread param
    std::size_t nextParam_ = 0;  // position of the next element of the params array
    std::string key_;
    bool keyIsResult_ = false;
    bool keyIsParams_ = false;
    bool rootIsObject_ = false;
    bool resultOpen_ = false;
    bool paramsOpen_ = false;
    bool scalarOpen_ = false;
    bool scalarSkipped_ = false;
};

}  // namespace

Reply parseReply(std::string_view body)
{
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    if (ec)
        return transportFailure(invalidReply(), "JSON inválido: " + jsonErrorText(ec));
    return replyFrom(v);
}

Reply parseReply(std::string_view body, std::uint64_t unreadParams)
{
    if (unreadParams == 0)
        return parseReply(body);
    // As json::parse reads a whole text: the parser's default options, the same stack buffer,
    // and text after the value refused.
    unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
    json::basic_parser<UnreadParamsHandler> parser(json::parse_options(), unreadParams, buffer, sizeof buffer);
    parser.handler().st.reset();
    boost::system::error_code ec;
    const std::size_t read = parser.write_some(false, body.data(), body.size(), ec);
    if (!ec && read < body.size())
        ec = json::error::extra_data;
    if (ec)
        return transportFailure(invalidReply(), "JSON inválido: " + jsonErrorText(ec));
    json::value v = parser.handler().st.release();
    return replyFrom(v);
}

}  // namespace klv::data::rpc
