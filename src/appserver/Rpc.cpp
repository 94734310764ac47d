#include "Rpc.h"

#include "storage/Database.h"

#include "klv/data/packet.h"
#include "klv/data/rpc.h"
#include "klv/data/utf8.h"

#include <boost/json.hpp>

#include <cstddef>
#include <new>
#include <optional>

namespace klv::appserver {

namespace json = boost::json;
namespace rpc = klv::data::rpc;

void Registry::add(ServerObject object)
{
    std::string name = object.name;
    objects_[name] = std::move(object);
}

namespace {

// What parsing one body may allocate: a few times the body (a packet's null of 5 bytes is a
// value of 16), so a body of 16 MiB of `[0,0,…]` (eight million values of 16 bytes, held twice
// while the array is made) is refused instead of costing gigabytes.
class CappedResource final : public json::memory_resource {
public:
    explicit CappedResource(std::size_t cap) : left_(cap) {}

private:
    void* do_allocate(std::size_t n, std::size_t align) override
    {
        if (n > left_)
            throw std::bad_alloc();
        left_ -= n;
        return ::operator new(n, std::align_val_t(align));
    }
    void do_deallocate(void* p, std::size_t n, std::size_t align) override
    {
        left_ += n;
        ::operator delete(p, std::align_val_t(align));
    }
    bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

    std::size_t left_;
};

constexpr std::size_t parseCostFactor = 8;
constexpr std::size_t parseCostAllowance = 1024 * 1024;

// A request body read under the parse cap; the answer to a body that is no request.
struct Parsed {
    // The request is made in place: assigned after, its arguments would be copied out of the
    // arena into the heap, value by value (about 6% of the server's CPU for a SetCliente of 20
    // rows).
    explicit Parsed(std::string_view body)
        : capped(parseCostFactor * body.size() + parseCostAllowance),
          arena(firstBlock, sizeof firstBlock, json::storage_ptr(&capped)), request(read(body, arena))
    {
    }
    static std::variant<rpc::Request, rpc::BadRequest> read(std::string_view body, json::monotonic_resource& arena)
    {
        try {
            return rpc::parseRequest(body, json::storage_ptr(&arena));
        } catch (const std::bad_alloc&) {
            return rpc::BadRequest{nullptr,
                                   {rpc::InvalidRequest,
                                    "Requisição complexa demais para ser lida (valores "
                                    "demais para o tamanho do corpo).",
                                    nullptr}};
        }
    }
    std::optional<std::string> refusal(CallSummary& summary) const
    {
        const auto* bad = std::get_if<rpc::BadRequest>(&request);
        if (!bad)
            return std::nullopt;
        summary.outcome = "error " + std::to_string(bad->error.code);
        return rpc::serializeError(bad->id, bad->error);
    }

    CappedResource capped;
    // A small call's values fit here, with no allocation; a larger one's go on to `capped`.
    alignas(std::max_align_t) unsigned char firstBlock[2048];
    json::monotonic_resource arena;
    std::variant<rpc::Request, rpc::BadRequest> request;
};

}  // namespace

std::string withoutValues(std::string_view detail)
{
    // PostgreSQL adds DETAIL lines that quote the row; a value appears in quotes or after "=".
    std::string_view first = detail.substr(0, detail.find('\n'));
    std::string out;
    bool quoted = false;
    char quote = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        const char c = first[i];
        if (quoted) {
            if (c == quote) {
                quoted = false;
                out += "…";
                out += c;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            quoted = true;
            quote = c;
        }
        if (c == '=' && i + 1 < first.size() && first[i + 1] == '(') {
            out += "=(…)";
            const auto close = first.find(')', i + 1);
            if (close == std::string_view::npos)
                break;
            i = close;
            continue;
        }
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return data::utf8Truncate(out, 200);
}

std::string Registry::call(std::string_view objectName, std::string_view body, const Caller& caller,
                           CallSummary& summary) const
{
    return *answer(objectName, body, caller, summary, true);
}

std::optional<std::string> Registry::callWithoutDatabase(std::string_view objectName, std::string_view body,
                                                         const Caller& caller, CallSummary& summary) const
{
    return answer(objectName, body, caller, summary, false);
}

std::optional<std::string> Registry::answer(std::string_view objectName, std::string_view body, const Caller& caller,
                                            CallSummary& summary, bool databaseAvailable) const
{
    Parsed parsed(body);
    if (auto refused = parsed.refusal(summary))
        return refused;
    rpc::Request& request = std::get<rpc::Request>(parsed.request);
    // A method name is the client's text: only the object's own names reach the log.
    rpc::Error error;
    try {
        auto object = objects_.find(objectName);
        if (object == objects_.end())
            throw RpcError(rpc::MethodNotFound,
                           "Objeto de servidor desconhecido: " + data::utf8Truncate(objectName, 100) + ".");
        auto method = object->second.methods.find(request.method);
        if (method == object->second.methods.end())
            throw RpcError(rpc::MethodNotFound, "Método desconhecido em " + object->second.name + ": " +
                                                    data::utf8Truncate(request.method, 100) + ".");
        summary.method = method->first;
        if (!caller.mayWrite && !object->second.reading.count(request.method)) {
            summary.httpStatus = 403;
            throw RpcError(rpc::Forbidden, "O operador " + caller.operatorName +
                                               " tem o papel leitura e não pode chamar " + method->first +
                                               "; peça ao administrador o papel operador.");
        }
        if (!databaseAvailable) {
            const auto free = object->second.withoutDatabase.find(method->first);
            if (free == object->second.withoutDatabase.end() || !free->second(request.params))
                return std::nullopt;
        }
        MethodResult result = method->second(request.params, caller, summary);
        summary.outcome = "ok";
        if (auto* text = std::get_if<JsonText>(&result))
            return rpc::serializeSuccessText(request.id, text->text, request.params);
        return rpc::serializeSuccess(std::move(request.id), std::get<json::value>(std::move(result)),
                                     std::move(request.params));
    } catch (const RpcError& e) {
        error = {e.code(), e.what(), e.data()};
    } catch (const data::PacketError& e) {
        error = {rpc::InvalidParams, e.what(), nullptr};
    } catch (const StorageError& e) {
        error = {rpc::StorageFailure, e.what(), json::object{{"detail", e.detail()}}};
        // A refused row's message may quote its values; only other failures go to the log,
        // and those without anything quoted.
        if (e.kind() != StorageError::Kind::Constraint)
            summary.detail = withoutValues(e.detail());
    } catch (const std::bad_alloc&) {
        error = {rpc::StorageFailure, "Memória insuficiente no servidor de aplicação.", nullptr};
    } catch (const std::exception& e) {
        error = {rpc::StorageFailure, "Falha interna do servidor de aplicação.",
                 json::object{{"detail", withoutValues(e.what())}}};
    }
    summary.outcome = "error " + std::to_string(error.code);
    return rpc::serializeError(request.id, error);
}

std::string Registry::busy(std::string_view objectName, std::string_view body, CallSummary& summary) const
{
    Parsed parsed(body);
    if (auto refused = parsed.refusal(summary))
        return *refused;
    const rpc::Request& request = std::get<rpc::Request>(parsed.request);
    if (auto object = objects_.find(objectName); object != objects_.end())
        if (auto method = object->second.methods.find(request.method); method != object->second.methods.end())
            summary.method = method->first;
    summary.outcome = "error " + std::to_string(rpc::StorageFailure);
    summary.detail = "servidor ocupado: não começou a tempo";
    return rpc::serializeError(request.id, {rpc::StorageFailure,
                                            "Servidor ocupado: a operação não começou a tempo e nada foi gravado. "
                                            "Tente novamente.",
                                            nullptr});
}

}  // namespace klv::appserver
