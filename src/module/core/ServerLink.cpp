// The link to the application server's object KLV40317.rdmEndeClieOre: its connection
// settings and the three remote methods, each reply judged by CheckResultServ.

#include "Cli_klv40317.h"

#include "services/Config.h"
#include "services/Server.h"

#include <boost/json/string.hpp>

namespace Cli_klv40317 {

namespace json = boost::json;

namespace {

json::value toJson(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return json::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The server writes its version of each text argument back; anything but text leaves the
// member as it was.
void writeBack(const json::value& value, QString& member)
{
    if (const json::string* s = value.if_string())
        member = QString::fromUtf8(s->data(), static_cast<qsizetype>(s->size()));
}

}  // namespace

void TfrmEndeNovoClie::createServerLink()
{
    netEndeClie = new TNetConnection(this);
    netEndeClie->setObjectName(QStringLiteral("netEndeClie"));
    netEndeClie->ServerName = QStringLiteral("KLV40317.rdmEndeClieOre");
    netEndeClie->Host = QStringLiteral("127.0.0.1");  // replaced before every connection
    netEndeClie->ThrowException = false;
    netEndeClie->BeforeConnect = [this](TNetConnection& connection) { netEndeClieBeforeConnect(connection); };
}

// Host and port come from the configuration of the moment, at every connection attempt, and
// so do the link's TLS, the operator's key and the deadlines.
void TfrmEndeNovoClie::netEndeClieBeforeConnect(TNetConnection& Sender)
{
    const AppServerSettings settings = AppServerSettings::read();
    Sender.Host = settings.host;
    Sender.Port = settings.port;
    Sender.applySettings(settings);
}

json::value TfrmEndeNovoClie::callServer(std::string_view method, const std::vector<json::value*>& args,
                                         TCallOptions options)
{
    klv::data::rpc::Reply reply = netEndeClie->AppServer().Call(method, args, options);
    if (options.stores && TNetConnection::outcomeUnknown(reply)) {
        reply.error.message += " Não se sabe se as alterações foram gravadas. Confirmar de novo é seguro: o servidor "
                               "reconhece as alterações que já gravou e não as grava duas vezes.";
        // If they were stored, the register now holds the inscription they carry as this
        // budget's client: confirming again must not refuse it as another client's.
        rememberOwnInscription();
    }
    return CheckResultServ(std::move(reply), true, 0);
}

json::value TfrmEndeNovoClie::GetEndeClie(QString& cdFilial, QString& nrOrcaEvento, QString& nrSeqOrcaEve)
{
    json::value filial = toJson(cdFilial);
    json::value numero = toJson(nrOrcaEvento);
    json::value sequencia = toJson(nrSeqOrcaEve);
    json::value payload = callServer("GetEndeClie", {&filial, &numero, &sequencia});
    writeBack(filial, cdFilial);
    writeBack(numero, nrOrcaEvento);
    writeBack(sequencia, nrSeqOrcaEve);
    return payload;
}

json::value TfrmEndeNovoClie::GetParamOrcaEven()
{
    return callServer("GetParamOrcaEven", {});
}

klv::data::rpc::Reply TfrmEndeNovoClie::packetsOf(klv::data::rpc::Reply reply)
{
    if (!reply.ok) {
        putDesignTabBack();  // the failure is told over the tab the window showed before the load
        reply.value = CheckResultServ(std::move(reply), true, 0);
    }
    return reply;
}

// The parameter's request goes out right behind the address's, so the server has it while the
// address's answer travels and is read.
std::pair<klv::data::rpc::Reply, klv::data::rpc::Reply> TfrmEndeNovoClie::GetEndeClieAndParamPackets(
    QString& cdFilial, QString& nrOrcaEvento, QString& nrSeqOrcaEve)
{
    json::value filial = toJson(cdFilial);
    json::value numero = toJson(nrOrcaEvento);
    json::value sequencia = toJson(nrSeqOrcaEve);
    auto replies = netEndeClie->AppServer().CallBoth(
        {"GetEndeClie", {&filial, &numero, &sequencia}, TCallOptions::readingPackets({.array = true, .count = 2})},
        {"GetParamOrcaEven", {}, TCallOptions::readingPackets({})});
    if (replies.first.ok) {
        writeBack(filial, cdFilial);
        writeBack(numero, nrOrcaEvento);
        writeBack(sequencia, nrSeqOrcaEve);
    }
    return replies;
}

// The change sets go out as the record sets write them, with no value tree built and written
// again; what the server hands back in their places is checked but not read into values.
json::value TfrmEndeNovoClie::SetCliente(const std::string& endeClieDelta, const std::string& inteClieDelta)
{
    json::value filial = toJson(stCdFilial);
    json::value numero = toJson(stNrOrcaEvento);
    json::value sequencia = toJson(stNrSeqOrcaEve);
    // The server applies a change set it has already applied as nothing to do, so the same
    // changes may go out again when the first answer was lost.
    TCallOptions options = TCallOptions::storing(true);
    options.argumentTexts = {endeClieDelta, inteClieDelta};
    options.keepsOnlyGivenArguments = true;
    return callServer("SetCliente", {nullptr, nullptr, &filial, &numero, &sequencia}, std::move(options));
}

}  // namespace Cli_klv40317
