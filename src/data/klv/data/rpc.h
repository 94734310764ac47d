#pragma once
// The JSON-RPC 2.0 envelope between the module and the application server.
//   request: {"jsonrpc":"2.0","id":1,"method":"GetEndeClie","params":[...]}
//   success: {"jsonrpc":"2.0","id":1,"result":{"value":<payload>,"params":[<arguments after the call>]}}
//   failure: {"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"...","data":{...}}}

#include "klv/data/packet.h"

#include <boost/json/array.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace klv::data::rpc {

inline constexpr int ParseError = -32700;
inline constexpr int InvalidRequest = -32600;
inline constexpr int MethodNotFound = -32601;
inline constexpr int InvalidParams = -32602;
inline constexpr int StorageFailure = -32000;
inline constexpr int Conflict = -32001;
// The call carried no operator key, or one the server does not hold (wrong or revoked): HTTP 401.
inline constexpr int Unauthorized = -32010;
// The operator's role does not allow the method: HTTP 403.
inline constexpr int Forbidden = -32011;
// Too many refused keys from the caller's address: HTTP 429 for a while.
inline constexpr int TooManyFailures = -32012;
// Not sent by the server: the client's own code for a call that never got a JSON-RPC answer
// (connection refused or dropped, HTTP error, a body that is not JSON-RPC).
inline constexpr int TransportFailure = -32099;

struct Request {
    boost::json::value id = 1;
    std::string method;
    boost::json::array params;
    // Params already written as JSON text (a change packet's): where an entry is not empty it is
    // written as it stands in place of the value at its position in params. Read by serialize
    // only; the texts must outlive the call.
    std::vector<std::string_view> paramTexts;
};

struct Error {
    int code = 0;
    std::string message;      // for the operator, Portuguese
    boost::json::value data;  // null or an object with technical detail
};

// A request that could not be read, with the id recovered where the body allowed it.
struct BadRequest {
    boost::json::value id;  // null when unknown
    Error error;
};

// What the client makes of an answer: a success with value and params, or a failure.
struct Reply {
    boost::json::value id;
    bool ok = false;
    boost::json::value value;
    boost::json::array params;
    Error error;  // when !ok
    // Read by parsePacketReply: the value's data packets, taken straight from the answer's text
    // (value is then null).
    std::vector<DataPacket> packets;
    bool packetsRead = false;
};

// The shape of a value made of data packets: one packet, or an array of `count` of them.
struct PacketValue {
    bool array = false;
    std::size_t count = 1;
};

[[nodiscard]] std::string serialize(const Request& request);
// `storage` holds the parsed request (its params included); a server may give one that limits
// what a body can cost, and a refusal of it surfaces as std::bad_alloc.
[[nodiscard]] std::variant<Request, BadRequest> parseRequest(std::string_view body,
                                                             boost::json::storage_ptr storage = {});
// The same reading made through the whole JSON tree of the body, which parseRequest does for
// every body but a small one of the usual shape (read from the parser's events); the two give
// the same request, or the same refusal, for every body.
[[nodiscard]] std::variant<Request, BadRequest> parseRequestAsTree(std::string_view body,
                                                                   boost::json::storage_ptr storage = {});

// The one writer of a success answer; the parts are moved in (a reply's packets are most of it).
[[nodiscard]] std::string serializeSuccess(boost::json::value id, boost::json::value value, boost::json::array params);
// The same answer around a value already written as JSON text (packets written from the columns).
[[nodiscard]] std::string serializeSuccessText(const boost::json::value& id, std::string_view valueText,
                                               const boost::json::array& params);
[[nodiscard]] std::string serializeError(const boost::json::value& id, const Error& error);

// Never throws: a body that is not a JSON-RPC 2.0 answer gives a failure with TransportFailure.
[[nodiscard]] Reply parseReply(std::string_view body);
// parseReply for a caller that does not read some of the arguments the server hands back: bit i
// of `unreadParams` set, params[i] comes back as null, its text checked but no value made of it
// (positions from 64 on are always read). Accepts and refuses exactly what parseReply does, with
// the same errors, and gives the same reply in every other respect.
[[nodiscard]] Reply parseReply(std::string_view body, std::uint64_t unreadParams);

// parseReply for an answer whose value is expected to be data packets: a success with a value
// of that shape has its packets read from the text into `packets`, exactly what
// dataPacketFromJson would make of parseReply's value; anything else (a failure, a value of
// another shape, a packet the tree alone reads or refuses) gives parseReply's answer.
[[nodiscard]] Reply parsePacketReply(std::string_view body, const PacketValue& expected);

// A client-side failure (no answer from the server) in the same shape as a server failure.
[[nodiscard]] Reply transportFailure(std::string message, std::string detail);

}  // namespace klv::data::rpc
