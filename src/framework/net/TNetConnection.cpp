// The only translation unit with Beast in it: it is slow to compile, so it stays here.
//
// Every step of a call runs as an asynchronous operation on this thread's own io_context,
// driven to completion right here, with the stream's expiry as its deadline: the call still
// blocks, but never past its deadline.
#include "net/TNetConnection.h"

#include "services/Config.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QCursor>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/json.hpp>
#include <boost/optional.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <optional>
#include <variant>

#include <poll.h>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace json = boost::json;
namespace rpc = klv::data::rpc;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace klv::framework {

ENetConnectionError::ENetConnectionError(const std::string& message, const std::string& detail)
    : std::runtime_error(detail.empty() ? message : message + "\n" + detail), message_(message), detail_(detail)
{
}

rpc::Reply TServerDispatch::Call(std::string_view method, const std::vector<json::value*>& byRefArgs,
                                 TCallOptions options)
{
    return connection_.Call(method, byRefArgs, options);
}

std::pair<rpc::Reply, rpc::Reply> TServerDispatch::CallBoth(const TCall& first, const TCall& second)
{
    return connection_.CallBoth(first, second);
}

//------------------------------------------------------------------------------

namespace {

struct Failure {
    std::string message;
    std::string detail;
    bool outcomeUnknown = false;  // the call went out and no answer came
};

rpc::Reply failed(Failure failure)
{
    rpc::Reply reply = rpc::transportFailure(std::move(failure.message), std::move(failure.detail));
    if (failure.outcomeUnknown)
        reply.error.data.as_object()["outcome"] = "unknown";
    return reply;
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// "10", "2,5": a deadline as the operator reads it.
QString seconds(TNetConnection::Duration d)
{
    return QString::number(double(d.count()) / 1000.0, 'g', 4).replace(QLatin1Char('.'), QLatin1Char(','));
}

// What went wrong, in the operator's words, with what can be done about it; the system's own
// text follows in parentheses for whoever supports the operator.
std::string explain(const error_code& ec, const std::string& step)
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
               ec == http::error::end_of_stream || ec == http::error::partial_message ||
               ec == ssl::error::stream_truncated) {
        cause = "A conexão foi encerrada pelo servidor de aplicação. Tente de novo; se voltar a acontecer, "
                "verifique se o servidor foi parado ou reiniciado.";
    } else if (ec == e::network_unreachable || ec == e::host_unreachable || ec == e::network_down) {
        cause = "A rede do servidor de aplicação não pode ser alcançada. Verifique a conexão de rede deste "
                "computador.";
    } else if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        cause = "A resposta não segue o protocolo do servidor de aplicação: o endereço pode ser de outro serviço, "
                "ou o servidor usa TLS (então a seção [appserver] precisa de tls=yes). Verifique o host, a porta e "
                "o tls da seção [appserver] da configuração.";
    } else {
        cause = "Falha na comunicação com o servidor de aplicação. Tente de novo; se voltar a acontecer, avise o "
                "suporte.";
    }
    return cause + " (" + step + ": " + ec.message() + ")";
}

// Why a TLS handshake failed, from the certificate check's verdict or the handshake's error.
std::string explainTls(long verdict, const error_code& ec, const std::string& host)
{
    if (verdict != X509_V_OK) {
        std::string cause;
        switch (verdict) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            cause = "O certificado do servidor de aplicação não foi emitido por uma autoridade em que este computador "
                    "confia. Indique o certificado da autoridade do servidor em [appserver] ca_file da configuração, "
                    "ou instale-o no repositório de certificados do sistema.";
            break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            cause = "O certificado do servidor de aplicação não vale para o nome \"" + host +
                    "\". Use em [appserver] host um nome que conste do certificado, ou peça ao administrador do "
                    "servidor um certificado que inclua esse nome.";
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
            cause = "O certificado do servidor de aplicação está vencido. Peça ao administrador do servidor que o "
                    "renove; se ele já foi renovado, verifique a data e a hora deste computador.";
            break;
        case X509_V_ERR_CERT_NOT_YET_VALID:
            cause = "O certificado do servidor de aplicação ainda não está em vigor. Verifique a data e a hora deste "
                    "computador.";
            break;
        default:
            cause = "O certificado do servidor de aplicação foi recusado. Avise o administrador do servidor.";
            break;
        }
        return cause + " (negociação TLS: " + X509_verify_cert_error_string(verdict) + ")";
    }
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == ssl::error::stream_truncated ||
        ec == asio::error::connection_reset ||
        (ec.category() == asio::error::get_ssl_category() && ERR_GET_REASON(ec.value()) == SSL_R_WRONG_VERSION_NUMBER))
        return "O servidor de aplicação não respondeu em TLS: nessa porta ele não usa TLS. Verifique a porta da seção "
               "[appserver] da configuração e peça ao administrador que ative o TLS no servidor. (negociação TLS: " +
               ec.message() + ")";
    return explain(ec, "negociação TLS");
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

// One open link to a server: a TCP stream, with TLS over it when asked for.
class Link {
public:
    using TlsStream = beast::ssl_stream<beast::tcp_stream>;

    Link(asio::io_context& ioc, std::string key, std::shared_ptr<ssl::context> context) : key_(std::move(key))
    {
        if (context) {
            context_ = std::move(context);
            tls_.emplace(ioc, *context_);
        } else {
            tcp_.emplace(ioc);
        }
    }

    [[nodiscard]] const std::string& key() const { return key_; }
    beast::tcp_stream& tcp() { return tls_ ? beast::get_lowest_layer(*tls_) : *tcp_; }
    TlsStream* tls() { return tls_ ? &*tls_ : nullptr; }

    // Runs `op` on the stream in use (TLS or plain TCP).
    template <class Op> void onStream(Op&& op)
    {
        if (tls_)
            op(*tls_);
        else
            op(*tcp_);
    }

    // Nothing is ever due from the server between two calls. A plain link with anything to read
    // was closed (or spoke out of turn); over TLS the server may send session tickets after the
    // handshake, so only the end of the stream counts there.
    [[nodiscard]] bool peerHasClosed()
    {
        const short events = tls_ ? short(POLLRDHUP) : short(POLLIN | POLLRDHUP);
        pollfd p{tcp().socket().native_handle(), events, 0};
        return ::poll(&p, 1, 0) != 0;
    }

    void close()
    {
        error_code ignored;
        tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcp().socket().close(ignored);
    }

    // Room for Beast's largest read from the start: each read asks for the room the buffer has
    // (at least 512 bytes), and a body read into its string leaves the buffer as small as it was,
    // so an answer of 2,000 interlocutors came 512 bytes at a time, each read with its own wait.
    beast::flat_buffer buffer = [] {
        beast::flat_buffer b;
        b.reserve(64 * 1024);
        return b;
    }();

private:
    std::string key_;
    std::shared_ptr<ssl::context> context_;  // outlives the stream that uses it
    std::optional<beast::tcp_stream> tcp_;
    std::optional<TlsStream> tls_;
};

// This thread's io_context and the links kept for the next connection to the same server.
struct LinkPool {
    static constexpr std::size_t kept = 4;

    static std::shared_ptr<LinkPool> ofThisThread()
    {
        thread_local const std::shared_ptr<LinkPool> pool = std::make_shared<LinkPool>();
        return pool;
    }

    std::unique_ptr<Link> take(const std::string& key)
    {
        for (auto it = idle.begin(); it != idle.end(); ++it) {
            if ((*it)->key() != key)
                continue;
            std::unique_ptr<Link> link = std::move(*it);
            idle.erase(it);
            if (!link->peerHasClosed())
                return link;
            link->close();
            return nullptr;
        }
        return nullptr;
    }

    void keep(std::unique_ptr<Link> link)
    {
        idle.push_back(std::move(link));
        while (idle.size() > kept) {
            idle.front()->close();
            idle.pop_front();
        }
    }

    asio::io_context ioc;  // before the links, which use it
    std::deque<std::unique_ptr<Link>> idle;
    int opened = 0;
};

// Starts one asynchronous operation with `start(handler)` and runs this thread's io_context
// until it has completed; the stream's expiry, set by the caller, ends it at its deadline.
template <class Start> error_code runToCompletion(asio::io_context& ioc, Start&& start)
{
    error_code result;
    start([&result](const error_code& ec, auto&&...) { result = ec; });
    ioc.restart();
    ioc.run();
    return result;
}

bool isAddress(const std::string& host)
{
    error_code ec;
    (void)asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

class TNetConnection::Impl {
public:
    explicit Impl(TNetConnection& owner) : owner_(owner), pool_(LinkPool::ofThisThread()) {}

    ~Impl()
    {
        if (link_ && !link_->peerHasClosed())
            pool_->keep(std::move(link_));
        else
            drop();
    }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    bool connected() const { return link_ != nullptr; }

    void drop()
    {
        if (link_)
            link_->close();
        link_.reset();
    }

    // Runs BeforeConnect, then takes a kept link to the server it names, or opens one.
    std::optional<Failure> connect()
    {
        drop();
        ++connects_;
        try {
            if (owner_.BeforeConnect)
                owner_.BeforeConnect(owner_);
        } catch (const std::exception& e) {
            return Failure{connectMessage(), std::string("preparação da conexão: ") + e.what()};
        }
        if (owner_.Port <= 0 || owner_.Port > 65535)
            return Failure{connectMessage(), "porta inválida: " + std::to_string(owner_.Port)};

        const std::string host = utf8(owner_.Host);
        const std::string key = host + '\n' + std::to_string(owner_.Port) + '\n' +
                                (owner_.Tls ? "tls\n" + utf8(owner_.CaFile) : std::string("plain"));
        if ((link_ = pool_->take(key))) {
            linkIsNew_ = false;
            return std::nullopt;
        }

        std::shared_ptr<ssl::context> context;
        if (owner_.Tls) {
            auto made = tlsContext();
            if (auto* failure = std::get_if<Failure>(&made))
                return std::move(*failure);
            context = std::get<std::shared_ptr<ssl::context>>(std::move(made));
        }
        // The system's resolver bounds its own wait (resolv.conf); an address needs none.
        error_code ec;
        tcp::resolver resolver(pool_->ioc);
        const auto endpoints = resolver.resolve(host, std::to_string(owner_.Port), tcp::resolver::numeric_service, ec);
        if (ec)
            return Failure{connectMessage(), explain(ec, "resolução do nome " + host)};

        auto link = std::make_unique<Link>(pool_->ioc, key, std::move(context));
        link->tcp().expires_after(owner_.ConnectTimeout);
        ec = runToCompletion(pool_->ioc, [&](auto handler) { link->tcp().async_connect(endpoints, handler); });
        if (ec)
            return connectFailure(*link, ec, "conexão");
        // Small request, small reply, one at a time: waiting for more to send only adds latency.
        link->tcp().socket().set_option(tcp::no_delay(true), ec);
        if (Link::TlsStream* tls = link->tls()) {
            if (auto failure = handshake(*link, *tls, host))
                return failure;
        }
        link->tcp().expires_never();
        ++pool_->opened;
        link_ = std::move(link);
        linkIsNew_ = true;
        return std::nullopt;
    }

    // The three steps of a call: send the request, receive the answer, judge it. A link kept
    // from before that turns out closed is replaced, and the request sent again, where that
    // cannot apply the call twice.
    rpc::Reply call(std::string_view method, const std::vector<json::value*>& args, TCallOptions options)
    {
        const WaitCursor wait;
        startCall();
        http::request<http::string_body> request = buildRequest(method, args, options.argumentTexts);
        auto answer = firstAnswer([&] { return send({&request}, method); }, method, options);
        if (auto* failure = std::get_if<rpc::Reply>(&answer))
            return std::move(*failure);
        return judge(method, std::move(std::get<Received>(answer).response), args, options);
    }

    // As call, twice, with both requests written at once. The first answer is read and judged
    // as call would; the second is read from the same link, or, when the link ended after the
    // first answer (by the server's word or before the second answer began), the second call is
    // made again alone, as call makes it on a link found closed.
    std::pair<rpc::Reply, rpc::Reply> callBoth(const TCall& first, const TCall& second)
    {
        if (first.options.stores || second.options.stores) {
            rpc::Reply a = call(first.method, first.byRefArgs, first.options);
            return {std::move(a), call(second.method, second.byRefArgs, second.options)};
        }
        const WaitCursor wait;
        startCall();
        http::request<http::string_body> requestA =
            buildRequest(first.method, first.byRefArgs, first.options.argumentTexts);
        const std::uint64_t idA = lastId_;
        http::request<http::string_body> requestB =
            buildRequest(second.method, second.byRefArgs, second.options.argumentTexts);
        const std::uint64_t idB = lastId_;
        // Both only read: whatever the server got of them may be sent again.
        auto answer = firstAnswer(
            [&] {
                return send({&requestA, &requestB}, first.method);
            },
            first.method, first.options);
        if (auto* failure = std::get_if<rpc::Reply>(&answer))
            return {*failure, std::move(*failure)};
        lastId_ = idA;
        rpc::Reply replyA =
            judge(first.method, std::move(std::get<Received>(answer).response), first.byRefArgs, first.options);
        if (!connected())
            return {std::move(replyA), call(second.method, second.byRefArgs, second.options)};
        Received b = receive(second.method, second.options);
        if (b.failure) {
            drop();
            if (b.closedUnanswered && second.options.resendable)
                return {std::move(replyA), call(second.method, second.byRefArgs, second.options)};
            return {std::move(replyA), failed(std::move(*b.failure))};
        }
        lastId_ = idB;
        return {std::move(replyA), judge(second.method, std::move(b.response), second.byRefArgs, second.options)};
    }

    std::string connectMessage() const
    {
        return utf8(QStringLiteral("Não foi possível conectar ao servidor de aplicação %1.").arg(owner_.address()));
    }

    int connects() const { return connects_; }
    int opened() const { return pool_->opened; }

private:
    struct Sent {
        std::optional<Failure> failure;
    };
    struct Received {
        std::optional<Failure> failure;
        bool closedUnanswered = false;  // the link ended before any byte of an answer
        http::response<http::string_body> response;
    };

    std::variant<Failure, std::shared_ptr<ssl::context>> tlsContext() const
    {
        auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
        SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
        context->set_verify_mode(ssl::verify_peer);
        error_code ec;
        if (owner_.CaFile.isEmpty()) {
            context->set_default_verify_paths(ec);
        } else {
            context->load_verify_file(utf8(owner_.CaFile), ec);
            if (ec)
                return Failure{connectMessage(),
                               utf8(QStringLiteral("O arquivo das autoridades de certificação %1 ([appserver] ca_file) "
                                                   "não pôde ser lido como certificados PEM. Verifique o nome e o "
                                                   "conteúdo do arquivo.")
                                        .arg(owner_.CaFile)) +
                                   " (" + ec.message() + ")"};
        }
        return context;
    }

    // The server's name is sent (SNI) and checked against its certificate by OpenSSL itself.
    std::optional<Failure> handshake(Link& link, Link::TlsStream& tls, const std::string& host)
    {
        SSL* handle = tls.native_handle();
        if (isAddress(host)) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str());
        } else {
            SSL_set_tlsext_host_name(handle, host.c_str());
            SSL_set1_host(handle, host.c_str());
            SSL_set_hostflags(handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        }
        const error_code ec =
            runToCompletion(pool_->ioc, [&](auto handler) { tls.async_handshake(ssl::stream_base::client, handler); });
        if (!ec)
            return std::nullopt;
        if (ec == beast::error::timeout)
            return connectFailure(link, ec, "negociação TLS");
        const long verdict = SSL_get_verify_result(handle);
        link.close();
        return Failure{connectMessage(), explainTls(verdict, ec, host)};
    }

    Failure connectFailure(Link& link, const error_code& ec, const std::string& step)
    {
        link.close();
        if (ec == beast::error::timeout)
            return Failure{connectMessage(),
                           utf8(QStringLiteral("O servidor de aplicação não atendeu a conexão em %1 s ([appserver] "
                                               "connect_timeout). Verifique a rede e se o servidor está ativo, e tente "
                                               "de novo.")
                                    .arg(seconds(owner_.ConnectTimeout))) +
                               " (" + step + ": " + ec.message() + ")"};
        return Failure{connectMessage(), explain(ec, step)};
    }

    http::request<http::string_body> buildRequest(std::string_view method, const std::vector<json::value*>& args,
                                                  const std::vector<std::string_view>& argumentTexts)
    {
        rpc::Request call;
        lastId_ = nextId_++;
        call.id = lastId_;
        call.method = std::string(method);
        // The arguments (a change packet can be large) lend their values to the request while it
        // is written out, and have them back before anything else can happen.
        call.params.reserve(args.size());
        for (json::value* arg : args)
            call.params.push_back(arg ? std::move(*arg) : json::value());
        call.paramTexts = argumentTexts;
        std::string body = rpc::serialize(call);
        for (std::size_t i = 0; i < args.size(); ++i)
            if (args[i])
                *args[i] = std::move(call.params[i]);
        http::request<http::string_body> request{http::verb::post, "/rpc/" + utf8(owner_.ServerName), 11};
        request.set(http::field::content_type, "application/json");
        request.keep_alive(true);
        request.body() = std::move(body);
        request.prepare_payload();
        return request;
    }

    // A link the server closed while idle is dropped before a call, so the call connects anew.
    void startCall()
    {
        if (link_ && link_->peerHasClosed())
            drop();
        linkIsNew_ = false;
    }

    // The first answer to what `sendRequests` writes, or the call's failed reply: connected first,
    // and on a kept link the server had closed, written once more (a request the server did not
    // get whole cannot have been carried out; one it closed on unanswered is sent again when the
    // call may be).
    template <class SendRequests>
    std::variant<rpc::Reply, Received> firstAnswer(SendRequests sendRequests, std::string_view method,
                                                   const TCallOptions& options)
    {
        for (int attempt = 1;; ++attempt) {
            if (!connected()) {
                if (auto failure = connect())
                    return failed(std::move(*failure));
            }
            const bool kept = !linkIsNew_;
            const Sent sent = sendRequests();
            if (sent.failure) {
                drop();
                if (kept && attempt == 1)
                    continue;
                return failed(std::move(*sent.failure));
            }
            Received received = receive(method, options);
            if (received.failure) {
                drop();
                if (kept && attempt == 1 && received.closedUnanswered && options.resendable)
                    continue;
                return failed(std::move(*received.failure));
            }
            return received;
        }
    }

    // Host and key are those of the connection in force, which BeforeConnect may have changed.
    void address(http::request<http::string_body>& request) const
    {
        request.set(http::field::host, utf8(owner_.address()));
        if (owner_.OperatorKey.isEmpty())
            request.erase(http::field::authorization);
        else
            request.set(http::field::authorization, "Bearer " + owner_.OperatorKey.toStdString());
    }

    // The requests in one write, so the server reads a pair of them together.
    Sent send(std::initializer_list<http::request<http::string_body>*> requests, std::string_view method)
    {
        std::size_t size = 0;
        for (http::request<http::string_body>* r : requests) {
            address(*r);
            size += 512 + r->body().size();
        }
        std::string bytes;
        bytes.reserve(size);
        for (const http::request<http::string_body>* r : requests)
            appendSerialized(bytes, *r);
        link_->tcp().expires_after(owner_.SendTimeout);
        const error_code ec = runToCompletion(pool_->ioc, [&](auto handler) {
            link_->onStream([&](auto& stream) { asio::async_write(stream, asio::buffer(bytes), handler); });
        });
        return sendOutcome(ec, method);
    }

    // The request's bytes as Beast writes them to the link (its request line, each field as
    // "Name: value" in its order, an empty line, the body), added to `out`: Beast's own
    // serializer spends more on building its buffers than on the bytes.
    static void appendSerialized(std::string& out, const http::request<http::string_body>& request)
    {
        const unsigned version = request.version();
        out.append(request.method_string()).append(" ").append(request.target()).append(" HTTP/");
        out.append(1, char('0' + version / 10)).append(".").append(1, char('0' + version % 10)).append("\r\n");
        for (const auto& field : request)
            out.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
        out.append("\r\n").append(request.body());
    }

    Sent sendOutcome(const error_code& ec, std::string_view method) const
    {
        if (!ec)
            return {};
        if (ec == beast::error::timeout)
            return {Failure{noAnswerMessage(method, owner_.SendTimeout),
                            utf8(QStringLiteral("A chamada não pôde ser enviada no prazo ([appserver] send_timeout); "
                                                "o servidor não a recebeu inteira, nada foi feito. Verifique a rede e "
                                                "se o servidor está ativo, e tente de novo.")) +
                                " (envio da requisição: " + ec.message() + ")"}};
        return {Failure{interruptedMessage(), explain(ec, "envio da requisição")}};
    }

    // Interim answers (100 Continue and the like) are skipped; the deadline covers them all.
    Received receive(std::string_view method, TCallOptions options)
    {
        const Duration deadline = options.stores ? owner_.StoreTimeout : owner_.ReadTimeout;
        link_->tcp().expires_after(deadline);
        bool answerBegun = false;
        for (;;) {
            http::response_parser<http::string_body> parser;
            parser.body_limit(owner_.AnswerLimit);
            const error_code ec = runToCompletion(pool_->ioc, [&](auto handler) {
                link_->onStream([&](auto& stream) { http::async_read(stream, link_->buffer, parser, handler); });
            });
            answerBegun = answerBegun || parser.got_some();
            if (ec)
                return failedReceive(ec, method, options, answerBegun);
            const unsigned status = parser.get().result_int();
            if (status >= 100 && status < 200 && status != 101)
                continue;
            link_->tcp().expires_never();
            Received received;
            received.response = parser.release();
            return received;
        }
    }

    Received failedReceive(const error_code& ec, std::string_view method, TCallOptions options, bool answerBegun)
    {
        Received r;
        if (ec == beast::error::timeout) {
            const Duration deadline = options.stores ? owner_.StoreTimeout : owner_.ReadTimeout;
            const char* setting = options.stores ? "store_timeout" : "read_timeout";
            r.failure = Failure{noAnswerMessage(method, deadline),
                                utf8(QStringLiteral("A chamada foi enviada e a resposta não veio no prazo ([appserver] "
                                                    "%1). Verifique se o servidor está ativo e a rede, e tente de "
                                                    "novo.")
                                         .arg(QLatin1String(setting))) +
                                    " (leitura da resposta: " + ec.message() + ")",
                                true};
        } else if (ec == http::error::body_limit) {
            r.failure = Failure{
                utf8(QStringLiteral("A resposta do servidor de aplicação %1 à chamada de %2 passa de %3 MiB e foi "
                                    "recusada sem ser lida por inteiro.")
                         .arg(owner_.address(), QString::fromUtf8(method.data(), qsizetype(method.size())))
                         .arg(owner_.AnswerLimit >> 20)),
                "O limite é [appserver] answer_limit_mib da configuração; aumente-o só se uma resposta desse tamanho "
                "for esperada, ou avise o suporte. (leitura da resposta: " +
                    ec.message() + ")"};
        } else {
            r.closedUnanswered = !answerBegun;
            r.failure = Failure{interruptedMessage(), explain(ec, "leitura da resposta"), true};
        }
        return r;
    }

    // Bit i set when args[i] is a null pointer (positions from 64 on are left out).
    static std::uint64_t absentPositions(const std::vector<json::value*>& args)
    {
        std::uint64_t absent = 0;
        for (std::size_t i = 0; i < args.size() && i < 64; ++i)
            if (!args[i])
                absent |= std::uint64_t{1} << i;
        return absent;
    }

    rpc::Reply judge(std::string_view method, http::response<http::string_body>&& response,
                     const std::vector<json::value*>& args, TCallOptions options)
    {
        if (!response.keep_alive())
            drop();
        if (response.result() != http::status::ok) {
            // A refusal the server explains in JSON-RPC (no key or a refused one, a role that
            // may not, too many failures) keeps its own code and words.
            if (rpc::Reply explained = rpc::parseReply(response.body());
                !explained.ok && explained.error.code != rpc::TransportFailure)
                return explained;
            std::string detail = "HTTP " + std::to_string(response.result_int()) + " " +
                                 std::string(response.reason()) + " em POST /rpc/" + utf8(owner_.ServerName);
            // A refusal in plain words (such as "use TLS") is the server's advice: its first line.
            if (response[http::field::content_type].starts_with("text/plain")) {
                const std::string_view body = response.body();
                detail += ": " + std::string(body.substr(0, std::min<std::size_t>(body.find('\n'), 300)));
            }
            return rpc::transportFailure(
                utf8(QStringLiteral("O servidor de aplicação %1 recusou a chamada de %2.")
                         .arg(owner_.address(), QString::fromUtf8(method.data(), qsizetype(method.size())))),
                detail);
        }
        // The packets are read from the text whatever the answer's size: a list of columns met
        // before is not read again, so even a one-column parameter of a few hundred bytes is read
        // quicker than its tree is built (the same packets either way).
        const bool packetsFromText = options.packets.has_value();
        rpc::Reply reply = packetsFromText                   ? rpc::parsePacketReply(response.body(), *options.packets)
                           : options.keepsOnlyGivenArguments ? rpc::parseReply(response.body(), absentPositions(args))
                                                             : rpc::parseReply(response.body());
        if (!reply.ok && reply.error.code == rpc::TransportFailure) {
            reply.error.message = invalidMessage();
            return reply;
        }
        if (reply.ok && reply.id != json::value(lastId_)) {
            return rpc::transportFailure(invalidMessage(), "identificador da resposta (" + json::serialize(reply.id) +
                                                               ") difere do da requisição (" + std::to_string(lastId_) +
                                                               ")");
        }
        if (reply.ok) {
            const std::size_t n = std::min(args.size(), reply.params.size());
            for (std::size_t i = 0; i < n; ++i)
                if (args[i])
                    *args[i] = std::move(reply.params[i]);  // the caller's copy; the reply's is not read again
        }
        return reply;
    }

    std::string noAnswerMessage(std::string_view method, Duration deadline) const
    {
        return utf8(
            QStringLiteral("O servidor de aplicação %1 não respondeu à chamada de %2 em %3 s.")
                .arg(owner_.address(), QString::fromUtf8(method.data(), qsizetype(method.size())), seconds(deadline)));
    }

    std::string interruptedMessage() const
    {
        return utf8(
            QStringLiteral("A comunicação com o servidor de aplicação %1 foi interrompida.").arg(owner_.address()));
    }

    std::string invalidMessage() const
    {
        return utf8(QStringLiteral("Resposta inválida do servidor de aplicação %1.").arg(owner_.address()));
    }

    TNetConnection& owner_;
    std::shared_ptr<LinkPool> pool_;
    std::unique_ptr<Link> link_;
    std::uint64_t nextId_ = 1;
    std::uint64_t lastId_ = 0;
    int connects_ = 0;
    // The link was opened by the call under way, not kept from before: its failures are the
    // server's answer, not a stale link.
    bool linkIsNew_ = false;
};

//------------------------------------------------------------------------------

TNetConnection::TNetConnection(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>(*this))
{
}

TNetConnection::~TNetConnection() = default;

void TNetConnection::applySettings(const AppServerSettings& settings)
{
    Tls = settings.tls;
    CaFile = settings.caFile;
    OperatorKey = settings.keyFile.isEmpty() ? QString() : readOperatorKey(settings.keyFile);
    ConnectTimeout = settings.connectTimeout;
    SendTimeout = settings.sendTimeout;
    ReadTimeout = settings.readTimeout;
    StoreTimeout = settings.storeTimeout;
    AnswerLimit = settings.answerLimit;
}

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
    messagePresenter().error(QApplication::activeWindow(), QString::fromStdString(failure->message) +
                                                               QLatin1Char('\n') +
                                                               QString::fromStdString(failure->detail));
    return false;
}

void TNetConnection::Close()
{
    impl_->drop();
}

rpc::Reply TNetConnection::Call(std::string_view method, const std::vector<json::value*>& byRefArgs,
                                TCallOptions options)
{
    return impl_->call(method, byRefArgs, options);
}

std::pair<rpc::Reply, rpc::Reply> TNetConnection::CallBoth(const TCall& first, const TCall& second)
{
    return impl_->callBoth(first, second);
}

bool TNetConnection::outcomeUnknown(const rpc::Reply& reply)
{
    if (reply.ok || reply.error.code != rpc::TransportFailure)
        return false;
    const json::object* data = reply.error.data.if_object();
    const json::value* outcome = data ? data->if_contains("outcome") : nullptr;
    return outcome && *outcome == "unknown";
}

QString TNetConnection::address() const
{
    return Host + QLatin1Char(':') + QString::number(Port);
}

int TNetConnection::connectCount() const
{
    return impl_->connects();
}

int TNetConnection::linksOpened()
{
    return LinkPool::ofThisThread()->opened;
}

}  // namespace klv::framework
