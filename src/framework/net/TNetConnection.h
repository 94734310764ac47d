#pragma once
// The connection to an application server: one HTTP/1.1 keep-alive link (plain TCP, or TLS with
// the server's certificate verified), used synchronously. A call blocks the calling thread until
// the answer is in or its deadline passes; the Qt event loop is never re-entered, so no other
// handler of the form runs while a call is in progress.
//
//   TNetConnection net;
//   net.ServerName = "KLV40317.rdmEndeClieOre";
//   net.BeforeConnect = [](TNetConnection& c) {
//       const AppServerSettings settings = AppServerSettings::read();  // the file, read once
//       c.Host = settings.host;
//       c.Port = settings.port;
//       c.applySettings(settings);  // TLS, operator key, deadlines
//   };
//   net.setConnected(true);
//   boost::json::value filial = "0001", numero = "0000012345", seq = "01";
//   Reply r = net.AppServer().Call("GetEndeClie", {&filial, &numero, &seq});
//
// Every failure to get a JSON-RPC answer (refused connection, a deadline passed, reset, TLS
// refused, HTTP error, a body that is not JSON-RPC or is over the answer limit) comes back as a
// failure Reply with a message for the operator and the technical cause in error.data.detail;
// nothing here throws from Call. On success the reply's params are moved into the by-reference
// arguments.
//
// A link outlives its connection object: when a TNetConnection ends with its link open, the link
// waits (per thread, a few at most) for the next connection to the same server, which then pays
// no TCP connect and no TLS handshake. BeforeConnect still runs at each connection attempt.

#include "klvframework_export.h"

// moc cannot parse the C++20 standard headers the data core brings in; it needs none of it.
#ifndef Q_MOC_RUN
#include "klv/data/rpc.h"
#endif

#include <QObject>
#include <QString>

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace klv::framework {

struct AppServerSettings;

// Raised by Open()/setConnected(true) when the connection fails and ThrowException is set.
// what() is the message followed by the technical cause on the next line.
class KLVFRAMEWORK_EXPORT ENetConnectionError : public std::runtime_error {
public:
    ENetConnectionError(const std::string& message, const std::string& detail);
    [[nodiscard]] const std::string& message() const { return message_; }
    [[nodiscard]] const std::string& detail() const { return detail_; }

private:
    std::string message_;
    std::string detail_;
};

// How one call may be treated when its answer does not come.
struct KLVFRAMEWORK_EXPORT TCallOptions {
    // The call stores changes: its answer may take the connection's StoreTimeout instead of
    // ReadTimeout.
    bool stores = false;
    // The call may go out again when a kept-alive link turns out closed by the server after the
    // call was sent but before any answer came: a read, or a store the server recognises as
    // already applied. A request the server cannot have received whole is always sent again.
    bool resendable = true;
    // The answer's value is data packets of this shape: a success of that shape comes with
    // Reply::packets read straight from its text instead of a value tree.
    std::optional<klv::data::rpc::PacketValue> packets;
    // Arguments already written as JSON text (a change packet's, as the record set writes it):
    // where an entry is not empty the argument at its position goes out as this text and its
    // value is not read. The texts must outlive the call.
    std::vector<std::string_view> argumentTexts;
    // The caller reads back only the arguments it gives: at a position given no argument (a null
    // pointer) the reply's params hold null, the server's text there checked but not made into a
    // value (a change set the server hands back unchanged can be most of an answer).
    bool keepsOnlyGivenArguments = false;

    [[nodiscard]] static TCallOptions reading() { return {}; }
    [[nodiscard]] static TCallOptions readingPackets(klv::data::rpc::PacketValue shape) { return {.packets = shape}; }
    [[nodiscard]] static TCallOptions storing(bool sameChangesTwiceAreHarmless)
    {
        return {.stores = true, .resendable = sameChangesTwiceAreHarmless};
    }
};

class TNetConnection;

// One call of a pair made by CallBoth: the method, its by-reference arguments and its options.
struct KLVFRAMEWORK_EXPORT TCall {
    std::string_view method;
    std::vector<boost::json::value*> byRefArgs;
    TCallOptions options;
};

// The server object's dispatch interface: calls a method by name. Every argument is passed by
// reference; on success the reply's "params" are written back into the arguments, in order.
class KLVFRAMEWORK_EXPORT TServerDispatch {
public:
    explicit TServerDispatch(TNetConnection& connection) : connection_(connection) {}
    [[nodiscard]] klv::data::rpc::Reply Call(std::string_view method, const std::vector<boost::json::value*>& byRefArgs,
                                             TCallOptions options = {});
    // See TNetConnection::CallBoth.
    [[nodiscard]] std::pair<klv::data::rpc::Reply, klv::data::rpc::Reply> CallBoth(const TCall& first,
                                                                                   const TCall& second);

private:
    TNetConnection& connection_;
};

class KLVFRAMEWORK_EXPORT TNetConnection : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;

    explicit TNetConnection(QObject* parent = nullptr);
    // An open link is kept for the next connection to the same server (see above).
    ~TNetConnection() override;
    TNetConnection(const TNetConnection&) = delete;
    TNetConnection& operator=(const TNetConnection&) = delete;

    // The server object the calls go to: POST /rpc/<ServerName>.
    QString ServerName;
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 0;
    // true: TLS, the server's certificate verified for Host against CaFile (PEM), or against the
    // system's trust store when CaFile is empty.
    bool Tls = false;
    QString CaFile;
    // Sent as "Authorization: Bearer <key>" with every call when not empty. Never shown or logged.
    QString OperatorKey;
    // Deadlines: name resolution, TCP connect and TLS handshake together; writing a request;
    // the answer of a call that reads, and of one that stores changes.
    Duration ConnectTimeout{std::chrono::seconds(5)};
    Duration SendTimeout{std::chrono::seconds(10)};
    Duration ReadTimeout{std::chrono::seconds(10)};
    Duration StoreTimeout{std::chrono::seconds(30)};
    // An answer body larger than this is refused as soon as it is known to be (never read whole).
    std::uint64_t AnswerLimit = std::uint64_t(64) << 20;
    // true: a failed Open() raises ENetConnectionError; false: the failure is shown through
    // the message presenter and Open() returns false.
    bool ThrowException = true;
    // Runs before every connection attempt (also the silent reconnection of a call), so it
    // may set Host, Port, the TLS settings and the operator key from the configuration of the
    // moment. An exception from it fails the attempt with its text as the cause.
    std::function<void(TNetConnection&)> BeforeConnect;

    // Takes Tls, CaFile, the key of the key file, the deadlines and the answer limit from the
    // [appserver] settings. Throws EConfigError (a key file that cannot be used).
    void applySettings(const AppServerSettings& settings);

    [[nodiscard]] bool Connected() const;
    // true opens the connection (see Open); false closes it.
    void setConnected(bool connected);
    // Opens the connection unless it is open. Returns whether it is open afterwards.
    bool Open();
    void Close();

    [[nodiscard]] TServerDispatch& AppServer() { return dispatch_; }

    // Calls a method of the server object; connects first when the connection is closed or was
    // dropped by the server. Never throws for transport failures: they come back as a failure
    // Reply (code klv::data::rpc::TransportFailure).
    [[nodiscard]] klv::data::rpc::Reply Call(std::string_view method, const std::vector<boost::json::value*>& byRefArgs,
                                             TCallOptions options = {});
    // Two calls that read, with the replies Call would give them made one after the other,
    // except that the second request goes out right behind the first, before the first's answer
    // is read: the server has it while that answer travels and is read, and the second answer is
    // usually in by then. A first call that gets no answer (its link failed or its deadline
    // passed) takes the second with it: both replies are that failure. Calls that store are made
    // one after the other.
    [[nodiscard]] std::pair<klv::data::rpc::Reply, klv::data::rpc::Reply> CallBoth(const TCall& first,
                                                                                   const TCall& second);

    // A failed reply of a call that went out and got no answer (its deadline passed, or the link
    // broke while waiting): the server may or may not have carried it out.
    [[nodiscard]] static bool outcomeUnknown(const klv::data::rpc::Reply& reply);

    // "host:port" as the messages show it.
    [[nodiscard]] QString address() const;
    // How many connection attempts were made (each ran BeforeConnect first).
    [[nodiscard]] int connectCount() const;
    // How many links this thread has opened (TCP connect, and TLS handshake where used), by all
    // its connections together; a kept link taken over by a new connection is not counted again.
    [[nodiscard]] static int linksOpened();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    TServerDispatch dispatch_{*this};
};

}  // namespace klv::framework
