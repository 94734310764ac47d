#include "klv/data/rpc.h"

#include <boost/json.hpp>

#include <charconv>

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

std::variant<Request, BadRequest> parseRequest(std::string_view body, json::storage_ptr storage)
{
    // The parser's own stack lives in `storage` too: for one long array it holds every element
    // before the array is made.
    boost::system::error_code ec;
    json::parser parser(storage);
    parser.reset(storage);
    parser.write(body.data(), body.size(), ec);
    json::value v = ec ? json::value() : parser.release();
    if (ec)
        return bad(nullptr, ParseError, "Requisição com JSON inválido: " + ec.message() + ".");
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
    Request r;
    r.params = json::array(storage);  // so the params below move rather than copy
    r.id = id;
    r.method = std::string(method->get_string().data(), method->get_string().size());
    if (json::value* params = o.if_contains("params")) {
        if (!params->is_array())
            return bad(id, InvalidRequest, "Os argumentos (\"params\") devem ser uma lista.");
        r.params = std::move(params->get_array());
    }
    return r;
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

Reply parseReply(std::string_view body)
{
    static const std::string invalid = "Resposta inválida do servidor de aplicação.";
    boost::system::error_code ec;
    json::value v = json::parse(body, ec);
    if (ec)
        return transportFailure(invalid, "JSON inválido: " + ec.message());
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

}  // namespace klv::data::rpc
