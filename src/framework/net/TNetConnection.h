#pragma once
// The connection to an application server: one HTTP/1.1 keep-alive socket, used
// synchronously. A call blocks the calling thread until the reply is in; the Qt event loop is
// never re-entered, so no other handler of the form runs while a call is in progress.
//
//   TNetConnection net;
//   net.ServerName = "KLV40317.rdmEndeClieOre";
//   net.BeforeConnect = [](TNetConnection& c) { c.Host = WebURL(); c.Port = WebPort(); };
//   net.setConnected(true);
//   boost::json::value filial = "0001", numero = "0000012345", seq = "01";
//   Reply r = net.AppServer().Call("GetEndeClie", {&filial, &numero, &seq});
//
// Every failure to get a JSON-RPC answer (refused connection, reset, HTTP error, a body that
// is not JSON-RPC) comes back as a failure Reply with a message for the operator and the
// technical cause in error.data.detail; nothing here throws from Call. On success the reply's
// params are moved into the by-reference arguments.

#include "klvframework_export.h"

#include "klv/data/rpc.h"

#include <QObject>
#include <QString>

#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace klv::framework {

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

class TNetConnection;

// The server object's dispatch interface: calls a method by name. Every argument is passed by
// reference; on success the reply's "params" are written back into the arguments, in order.
class KLVFRAMEWORK_EXPORT TServerDispatch {
public:
    explicit TServerDispatch(TNetConnection& connection) : connection_(connection) {}
    [[nodiscard]] klv::data::rpc::Reply Call(std::string_view method, const std::vector<boost::json::value*>& byRefArgs);

private:
    TNetConnection& connection_;
};

class KLVFRAMEWORK_EXPORT TNetConnection : public QObject {
    Q_OBJECT
public:
    explicit TNetConnection(QObject* parent = nullptr);
    ~TNetConnection() override;
    TNetConnection(const TNetConnection&) = delete;
    TNetConnection& operator=(const TNetConnection&) = delete;

    // The server object the calls go to: POST /rpc/<ServerName>.
    QString ServerName;
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 0;
    // true: a failed Open() raises ENetConnectionError; false: the failure is shown through
    // the message presenter and Open() returns false.
    bool ThrowException = true;
    // Runs before every connection attempt (also the silent reconnection of a call), so it
    // may set Host and Port from the configuration of the moment.
    std::function<void(TNetConnection&)> BeforeConnect;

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
    [[nodiscard]] klv::data::rpc::Reply Call(std::string_view method, const std::vector<boost::json::value*>& byRefArgs);

    // "host:port" as the messages show it.
    [[nodiscard]] QString address() const;
    // How many connection attempts were made (each ran BeforeConnect first).
    [[nodiscard]] int connectCount() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    TServerDispatch dispatch_{*this};
};

}  // namespace klv::framework
