// The only translation unit with Beast in it: it is slow to compile, so it stays here.
#include "net/TNetConnection.h"

#include "services/Presenter.h"

#include <QApplication>
#include <QCursor>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <optional>

#include <poll.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace json = boost::json;
namespace rpc = klv::data::rpc;
using tcp = asio::ip::tcp;

namespace klv::framework {

ENetConnectionError::ENetConnectionError(const std::string& message, const std::string& detail)
    : std::runtime_error(detail.empty() ? message : message + "\n" + detail), message_(message), detail_(detail)
{
}

rpc::Reply TServerDispatch::Call(std::string_view method, const std::vector<json::value*>& byRefArgs)
{
    return connection_.Call(method, byRefArgs);
}

//------------------------------------------------------------------------------

namespace {

struct Failure {
    std::string message;
    std::string detail;
};

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// What went wrong, in the operator's words, with what can be done about it; the system's own
// text follows in parentheses for whoever supports the operator.
std::string explain(const boost::system::error_code& ec, const std::string& step)
{
    namespace e = asio::error;
    std::string cause;
    if (ec == e::connection_refused) {
        cause = "O servidor de aplicação recusou a conexão: ele não está em execução nesse endereço ou a porta "
                "está errada. Verifique se o servidor foi iniciado e se o host e a porta da seção [appserver] da "
                "configuração estão certos.";
    } else if (ec == e::timed_out) {
        cause = "O servidor de aplicação não respondeu a tempo. Verifique a rede e se o servidor está ativo, e "
                "tente de novo.";
    } else if (ec == e::host_not_found || ec == e::host_not_found_try_again || ec == e::no_data) {
        cause = "O nome do servidor de aplicação não foi encontrado. Verifique o host da seção [appserver] da "
                "configuração e a rede deste computador.";
    } else if (ec == e::connection_reset || ec == e::eof || ec == e::broken_pipe || ec == e::connection_aborted ||
               ec == http::error::end_of_stream || ec == http::error::partial_message) {
        cause = "A conexão foi encerrada pelo servidor de aplicação. Tente de novo; se voltar a acontecer, "
                "verifique se o servidor foi parado ou reiniciado.";
    } else if (ec == e::network_unreachable || ec == e::host_unreachable || ec == e::network_down) {
        cause = "A rede do servidor de aplicação não pode ser alcançada. Verifique a conexão de rede deste "
                "computador.";
    } else if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        cause = "A resposta não segue o protocolo do servidor de aplicação: o endereço pode ser de outro serviço. "
                "Verifique o host e a porta da seção [appserver] da configuração.";
    } else {
        cause = "Falha na comunicação com o servidor de aplicação. Tente de novo; se voltar a acontecer, avise o "
                "suporte.";
    }
    return cause + " (" + step + ": " + ec.message() + ")";
}

// The wait cursor while a call blocks the user-interface thread.
class WaitCursor {
public:
    WaitCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    {
        if (shown_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor()
    {
        if (shown_)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_;
};

}  // namespace

class TNetConnection::Impl {
public:
    explicit Impl(TNetConnection& owner) : owner_(owner) {}

    bool connected() const { return socket_.is_open(); }

    void close()
    {
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        buffer_.clear();
    }

    // Runs BeforeConnect, then connects to the Host and Port it left behind.
    std::optional<Failure> connect()
    {
        close();
        ++connects_;
        try {
            if (owner_.BeforeConnect)
                owner_.BeforeConnect(owner_);
        } catch (const std::exception& e) {
            return Failure{connectMessage(), std::string("preparação da conexão: ") + e.what()};
        }
        if (owner_.Port <= 0 || owner_.Port > 65535)
            return Failure{connectMessage(), "porta inválida: " + std::to_string(owner_.Port)};

        boost::system::error_code ec;
        tcp::resolver resolver(ioc_);
        auto endpoints = resolver.resolve(utf8(owner_.Host), std::to_string(owner_.Port),
                                          tcp::resolver::numeric_service, ec);
        if (ec)
            return Failure{connectMessage(), explain(ec, "resolução do nome " + utf8(owner_.Host))};
        asio::connect(socket_, endpoints, ec);
        if (ec) {
            close();
            return Failure{connectMessage(), explain(ec, "conexão")};
        }
        // Small request, small reply, one at a time: waiting for more to send only adds latency.
        socket_.set_option(tcp::no_delay(true), ec);
        return std::nullopt;
    }

    rpc::Reply call(std::string_view method, const std::vector<json::value*>& args)
    {
        const WaitCursor wait;
        // A keep-alive connection the server closed meanwhile (idle time-out, restart) shows as
        // readable: nothing is ever due between two calls. Reopen it before sending.
        if (connected() && peerHasClosed())
            close();
        const bool reused = connected();
        if (!connected()) {
            if (auto failure = connect())
                return rpc::transportFailure(failure->message, failure->detail);
        }

        rpc::Request request;
        request.id = nextId_++;
        request.method = std::string(method);
        // The arguments (a change packet can be large) lend their values to the request while it
        // is written out, and have them back before anything else can happen.
        request.params.reserve(args.size());
        for (json::value* arg : args)
            request.params.push_back(arg ? std::move(*arg) : json::value());
        std::string body = rpc::serialize(request);
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i])
                *args[i] = std::move(request.params[i]);
        http::request<http::string_body> httpRequest{http::verb::post, "/rpc/" + utf8(owner_.ServerName), 11};
        httpRequest.set(http::field::host, utf8(owner_.address()));
        httpRequest.set(http::field::content_type, "application/json");
        httpRequest.keep_alive(true);
        httpRequest.body() = std::move(body);
        httpRequest.prepare_payload();

        boost::system::error_code ec;
        http::write(socket_, httpRequest, ec);
        if (ec && reused) {
            // The server dropped the connection before reading anything: the request did not
            // arrive, so sending it again on a fresh connection cannot apply it twice.
            if (auto failure = connect())
                return rpc::transportFailure(failure->message, failure->detail);
            ec.clear();
            http::write(socket_, httpRequest, ec);
        }
        if (ec) {
            close();
            return rpc::transportFailure(interruptedMessage(), explain(ec, "envio da requisição"));
        }

        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        http::read(socket_, buffer_, parser, ec);
        if (ec) {
            close();
            return rpc::transportFailure(interruptedMessage(), explain(ec, "leitura da resposta"));
        }
        http::response<http::string_body> response = parser.release();
        if (!response.keep_alive())
            close();

        if (response.result() != http::status::ok) {
            std::string detail = "HTTP " + std::to_string(response.result_int()) + " " +
                                 std::string(response.reason()) + " em POST /rpc/" + utf8(owner_.ServerName);
            return rpc::transportFailure(
                utf8(QStringLiteral("O servidor de aplicação %1 recusou a chamada de %2.")
                         .arg(owner_.address(), QString::fromUtf8(method.data(), qsizetype(method.size())))),
                detail);
        }

        rpc::Reply reply = rpc::parseReply(response.body());
        if (!reply.ok && reply.error.code == rpc::TransportFailure) {
            reply.error.message = invalidMessage();
            return reply;
        }
        if (reply.ok && reply.id != request.id) {
            return rpc::transportFailure(invalidMessage(), "identificador da resposta (" + json::serialize(reply.id) +
                                                               ") difere do da requisição (" +
                                                               json::serialize(request.id) + ")");
        }
        if (reply.ok) {
            const std::size_t n = std::min(args.size(), reply.params.size());
            for (std::size_t i = 0; i < n; ++i)
                if (args[i])
                    *args[i] = std::move(reply.params[i]);  // the caller's copy; the reply's is not read again
        }
        return reply;
    }

    std::string connectMessage() const
    {
        return utf8(QStringLiteral("Não foi possível conectar ao servidor de aplicação %1.").arg(owner_.address()));
    }

    int connects() const { return connects_; }

private:
    bool peerHasClosed()
    {
        pollfd p{socket_.native_handle(), POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) != 0;
    }

    std::string interruptedMessage() const
    {
        return utf8(QStringLiteral("A comunicação com o servidor de aplicação %1 foi interrompida.").arg(owner_.address()));
    }

    std::string invalidMessage() const
    {
        return utf8(QStringLiteral("Resposta inválida do servidor de aplicação %1.").arg(owner_.address()));
    }

    TNetConnection& owner_;
    asio::io_context ioc_;
    tcp::socket socket_{ioc_};
    beast::flat_buffer buffer_;
    std::uint64_t nextId_ = 1;
    int connects_ = 0;
};

//------------------------------------------------------------------------------

TNetConnection::TNetConnection(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>(*this)) {}

TNetConnection::~TNetConnection() = default;

bool TNetConnection::Connected() const
{
    return impl_->connected();
}

void TNetConnection::setConnected(bool connected)
{
    if (connected)
        Open();
    else
        Close();
}

bool TNetConnection::Open()
{
    if (Connected())
        return true;
    std::optional<Failure> failure;
    {
        const WaitCursor wait;
        failure = impl_->connect();
    }
    if (!failure)
        return true;
    if (ThrowException)
        throw ENetConnectionError(failure->message, failure->detail);
    messagePresenter().error(QApplication::activeWindow(),
                             QString::fromStdString(failure->message) + QLatin1Char('\n') +
                                 QString::fromStdString(failure->detail));
    return false;
}

void TNetConnection::Close()
{
    impl_->close();
}

rpc::Reply TNetConnection::Call(std::string_view method, const std::vector<json::value*>& byRefArgs)
{
    return impl_->call(method, byRefArgs);
}

QString TNetConnection::address() const
{
    return Host + QLatin1Char(':') + QString::number(Port);
}

int TNetConnection::connectCount() const
{
    return impl_->connects();
}

}  // namespace klv::framework
