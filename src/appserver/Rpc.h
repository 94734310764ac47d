#pragma once
// Server objects by name and their methods by name, both resolved at every call; the JSON-RPC
// envelope in and out. Nothing here knows HTTP.

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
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

// Who makes a call: the operator whose key it carried (empty while the server has no
// operators), the address it came from, and whether that operator may change data.
struct Caller {
    std::string operatorName;
    std::string address;
    bool mayWrite = true;
};

// What the request log tells about a call: never arguments, results or personal data.
struct CallSummary {
    std::string method = "-";  // a method of the object, or "-" for any other name
    std::string budget;        // the budget keys the call read or changed ("0001/0000012345/01"), if any
    std::string outcome;       // "ok" or "error <code>"
    std::string detail;        // a database failure's own text, without values
    int httpStatus = 200;      // 403 for a call the operator's role does not allow
};

// A method gets the call's arguments and may change them (they travel back as "params");
// it returns the reply's "value", as a JSON value or as its text. It notes the budget keys it
// works on in the summary.
using MethodResult = std::variant<boost::json::value, JsonText>;
using Method = std::function<MethodResult(boost::json::array& params, const Caller& caller, CallSummary& summary)>;

struct ServerObject {
    std::string name;
    std::map<std::string, Method, std::less<>> methods;
    // The methods an operator who may not change data may call.
    std::set<std::string, std::less<>> reading;
    // Methods that, called with these arguments, do no database work at all (nothing to read
    // or store): such a call may be answered without waiting for a database worker.
    std::map<std::string, std::function<bool(const boost::json::array& params)>, std::less<>> withoutDatabase;
};

// A database's or a library's own text made fit for the log and for a reply: its first line,
// with every quoted part and every "=(...)" left out, since those may quote a row's values.
[[nodiscard]] std::string withoutValues(std::string_view detail);

class Registry {
public:
    void add(ServerObject object);
    [[nodiscard]] bool has(std::string_view objectName) const { return objects_.find(objectName) != objects_.end(); }
    // A JSON-RPC request body addressed to the server object `objectName`; always returns a
    // JSON-RPC answer, whatever the body holds.
    [[nodiscard]] std::string call(std::string_view objectName, std::string_view body, const Caller& caller,
                                   CallSummary& summary) const;
    // The same answer as call(), given only when it takes no database work: a body that is no
    // request, an unknown object or method, a method the caller's role does not allow, or a
    // method whose arguments leave nothing for the database (ServerObject::withoutDatabase).
    // Nothing: the call needs the database (call() on a database worker).
    [[nodiscard]] std::optional<std::string> callWithoutDatabase(std::string_view objectName, std::string_view body,
                                                                 const Caller& caller, CallSummary& summary) const;
    // The answer to a call that could not start before its deadline: -32000, nothing done.
    [[nodiscard]] std::string busy(std::string_view objectName, std::string_view body, CallSummary& summary) const;

private:
    std::optional<std::string> answer(std::string_view objectName, std::string_view body, const Caller& caller,
                                      CallSummary& summary, bool databaseAvailable) const;

    std::map<std::string, ServerObject, std::less<>> objects_;
};

}  // namespace klv::appserver
