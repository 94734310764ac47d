#pragma once
// Server objects by name and their methods by name, both resolved at every call; the JSON-RPC
// envelope in and out. Nothing here knows HTTP.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace klv::appserver {

// A refusal with its JSON-RPC code; the message is for the operator (Portuguese).
class RpcError : public std::runtime_error {
public:
    RpcError(int code, const std::string& message, boost::json::value data = nullptr)
        : std::runtime_error(message), code_(code), data_(std::move(data))
    {
    }
    [[nodiscard]] int code() const { return code_; }
    [[nodiscard]] const boost::json::value& data() const { return data_; }

private:
    int code_;
    boost::json::value data_;
};

// A reply's value already written as JSON text, e.g. packets written straight from the columns.
struct JsonText {
    std::string text;
};

// A method gets the call's arguments and may change them (they travel back as "params");
// it returns the reply's "value", as a JSON value or as its text.
using MethodResult = std::variant<boost::json::value, JsonText>;
using Method = std::function<MethodResult(boost::json::array& params)>;

struct ServerObject {
    std::string name;
    std::map<std::string, Method, std::less<>> methods;
};

// What the request log tells about a call: never arguments or results.
struct CallSummary {
    std::string method;   // as asked for, cut short for the log
    std::string outcome;  // "ok" or "error <code>"
    std::string detail;   // a database failure's own text, when it carries no row values
};

class Registry {
public:
    void add(ServerObject object);
    // A JSON-RPC request body addressed to the server object `objectName`; always returns a
    // JSON-RPC answer, whatever the body holds.
    [[nodiscard]] std::string call(std::string_view objectName, std::string_view body, CallSummary& summary) const;
    // The answer to a call that could not start before its deadline: -32000, nothing done.
    [[nodiscard]] std::string busy(std::string_view body, CallSummary& summary) const;

private:
    std::map<std::string, ServerObject, std::less<>> objects_;
};

}  // namespace klv::appserver
