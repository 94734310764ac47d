/*
 * Turns a server reply into its payload or into an error message. Both CheckResultServ overloads
 * look at reply.ok first; on failure they pass the text from replyFailureText to MensErro, which
 * throws when abortOnFailure is true, so the null return is reached with false only.
 */
#include "services/Server.h"

#include "services/Messages.h"

#include <QString>

namespace klv::framework {

namespace json = boost::json;
namespace rpc = klv::data::rpc;

QString replyFailureText(const rpc::Reply& reply)
{
    QString text = QString::fromStdString(reply.error.message).trimmed();
    if (text.isEmpty())
        text = QStringLiteral("O servidor de aplicação recusou a operação (código %1).").arg(reply.error.code);
    // The detail is added only for a transport failure that carries a non-empty string under
    // "detail"; a missing entry or another type leaves the text as it is.
    if (reply.error.code == rpc::TransportFailure && reply.error.data.is_object()) {
        if (const json::value* detail = reply.error.data.get_object().if_contains("detail");
            detail && detail->is_string() && !detail->get_string().empty()) {
            const json::string& d = detail->get_string();
            text += QLatin1Char('\n') + QString::fromUtf8(d.data(), static_cast<qsizetype>(d.size()));
        }
    }
    return text;
}

json::value CheckResultServ(const rpc::Reply& reply, bool abortOnFailure, int /*reserved*/)
{
    if (reply.ok)
        return reply.value;
    MensErro(replyFailureText(reply), abortOnFailure);
    return nullptr;
}

json::value CheckResultServ(rpc::Reply&& reply, bool abortOnFailure, int /*reserved*/)
{
    if (reply.ok)
        return std::move(reply.value);
    MensErro(replyFailureText(reply), abortOnFailure);
    return nullptr;
}

}  // namespace klv::framework
