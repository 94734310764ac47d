#include "Rpc.h"

#include "storage/Database.h"

#include "klv/data/packet.h"
#include "klv/data/rpc.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

#include <new>

namespace klv::appserver {

namespace json = boost::json;
namespace rpc = klv::data::rpc;

void Registry::add(ServerObject object)
{
    std::string name = object.name;
    objects_[name] = std::move(object);
}

namespace {
std::string forLog(std::string_view text)
{
    std::string s = data::utf8Truncate(text, 64);
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return s;
}
}  // namespace

std::string Registry::call(std::string_view objectName, std::string_view body, CallSummary& summary) const
{
    auto parsed = rpc::parseRequest(body);
    if (auto* bad = std::get_if<rpc::BadRequest>(&parsed)) {
        summary.outcome = "error " + std::to_string(bad->error.code);
        return rpc::serializeError(bad->id, bad->error);
    }
    rpc::Request& request = std::get<rpc::Request>(parsed);
    summary.method = forLog(request.method);
    rpc::Error error;
    try {
        auto object = objects_.find(objectName);
        if (object == objects_.end())
            throw RpcError(rpc::MethodNotFound,
                           "Objeto de servidor desconhecido: " + data::utf8Truncate(objectName, 100) + ".");
        auto method = object->second.methods.find(request.method);
        if (method == object->second.methods.end())
            throw RpcError(rpc::MethodNotFound, "Método desconhecido em " + object->second.name + ": "
                                                    + data::utf8Truncate(request.method, 100) + ".");
        json::value value = method->second(request.params);
        summary.outcome = "ok";
        // The same answer rpc::serializeSuccess writes, with the payload moved in rather than
        // copied: packets of twenty rows are most of a reply.
        json::object result;
        result.reserve(2);
        result.emplace("value", std::move(value));
        result.emplace("params", std::move(request.params));
        json::object reply;
        reply.reserve(3);
        reply.emplace("jsonrpc", "2.0");
        reply.emplace("id", std::move(request.id));
        reply.emplace("result", std::move(result));
        return json::serialize(reply);
    } catch (const RpcError& e) {
        error = {e.code(), e.what(), e.data()};
    } catch (const data::PacketError& e) {
        error = {rpc::InvalidParams, e.what(), nullptr};
    } catch (const StorageError& e) {
        error = {rpc::StorageFailure, e.what(), json::object{{"detail", e.detail()}}};
        // A refused row's message may quote its values; only other failures go to the log.
        if (e.kind() != StorageError::Kind::Constraint)
            summary.detail = e.detail();
    } catch (const std::bad_alloc&) {
        error = {rpc::StorageFailure, "Memória insuficiente no servidor de aplicação.", nullptr};
    } catch (const std::exception& e) {
        error = {rpc::StorageFailure, "Falha interna do servidor de aplicação.", json::object{{"detail", e.what()}}};
    }
    summary.outcome = "error " + std::to_string(error.code);
    return rpc::serializeError(request.id, error);
}

}  // namespace klv::appserver
