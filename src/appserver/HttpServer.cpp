#include "HttpServer.h"

#include "ClientAddress.h"
#include "Log.h"
#include "ServerStream.h"
#include "TlsCertificates.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <vector>

namespace klv::appserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A body this large gives its memory back to the system once answered, so a burst of large
// bodies does not leave the process that size.
constexpr std::size_t largeBody = 1024 * 1024;

// A body's first seconds are free of the minimum rate (a client may pause once, a slow network
// start slowly).
constexpr std::chrono::seconds bodyGrace{5};

class Session;

// The server as each of its connections sees it: the settings, the router and the worker queue,
// and the server-wide state they count into (open connections, body bytes held, idle ones).
struct ServerState {
    HttpServerOptions options;
    Router router;
    Offload offload;
    std::atomic<std::size_t> open{0};
    std::atomic<bool> draining{false};

    // The TLS context for a new connection; null for plain HTTP.
    std::shared_ptr<asio::ssl::context> tlsContext() const { return options.tls ? options.tls->current() : nullptr; }

    // Bytes of bodies held, in all and by client address.
    bool reserveBody(const std::string& client, std::size_t n)
    {
        std::lock_guard lock(bodiesMutex);
        std::size_t& own = bodyBytesOf[client];
        if (bodyBytes + n > options.bodyBytesInFlight || own + n > options.bodyBytesPerClient) {
            if (own == 0)
                bodyBytesOf.erase(client);
            return false;
        }
        bodyBytes += n;
        own += n;
        return true;
    }
    void releaseBody(const std::string& client, std::size_t n)
    {
        if (n == 0)
            return;
        std::lock_guard lock(bodiesMutex);
        bodyBytes -= n;
        auto it = bodyBytesOf.find(client);
        if (it != bodyBytesOf.end() && (it->second -= n) == 0)
            bodyBytesOf.erase(it);
    }

    // Connections waiting for their next request, the one waiting longest first.
    std::mutex idleMutex;
    std::list<std::weak_ptr<Session>> idle;

private:
    std::mutex bodiesMutex;
    std::size_t bodyBytes = 0;
    std::unordered_map<std::string, std::size_t> bodyBytesOf;
};

http::response<http::string_body> plain(http::status status, std::string body)
{
    http::response<http::string_body> res{status, 11};
    res.set(http::field::server, "klv-appserver");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// A path as the client wrote it, for a request refused before it was routed: its first part
// only ("/rpc/…"), since the rest and a query string are the client's text and may hold anything.
std::string targetForLog(std::string_view target)
{
    std::string_view path = target.substr(0, target.find('?'));
    const auto second = path.find('/', 1);
    std::string t(
        path.substr(0, std::min<std::size_t>(second == std::string_view::npos ? path.size() : second + 1, 40)));
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
            c = '?';
    if (t.size() < path.size())
        t += "…";
    return t;
}

// What a request that failed inside the server is answered.
HttpAnswer internalFailure()
{
    return {500, "falha interna\n", "text/plain; charset=utf-8", ""};
}

// The ordinary ends of a connection: the client went away, was too slow, or the server stopped.
bool ordinaryEnd(const beast::error_code& ec)
{
    return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset ||
           ec == asio::error::eof || ec == asio::error::operation_aborted || ec == asio::error::broken_pipe;
}

void logRequest(const std::string& what, Clock::time_point started, const std::string& outcome)
{
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    log::request(what, ms, outcome);
}

//------------------------------------------------------------------------------

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, ServerState& server)
        : stream_(std::move(socket), server.tlsContext()), server_(server)
    {
        ++server_.open;
        beast::error_code ec;
        const auto peer = stream_.socket().remote_endpoint(ec);
        remote_ = ec ? "-" : peer.address().to_string();
        bodyOwner_ = remote_;
    }

    ~Session()
    {
        notIdle();
        server_.releaseBody(bodyOwner_, reserved_);
        --server_.open;
    }

    void start()
    {
        asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::begin, shared_from_this()));
    }

    // Taken by one closer at a time: false when another is already closing it.
    bool claimForClosing() { return !closing_.exchange(true); }

    // From any thread: closes the connection if it is still waiting for a request when its own
    // thread gets to it (a new connection needs its place, or the server is stopping).
    void closeIfIdle()
    {
        asio::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->idleAt_) {
                self->notIdle();
                self->stream_.closeWhileWaiting();
            } else
                self->closing_ = false;
        });
    }

private:
    void nowIdle()
    {
        std::lock_guard lock(server_.idleMutex);
        idleAt_ = server_.idle.insert(server_.idle.end(), weak_from_this());
    }

    void notIdle()
    {
        if (!idleAt_)
            return;
        std::lock_guard lock(server_.idleMutex);
        server_.idle.erase(*idleAt_);
        idleAt_.reset();
    }

    // The TLS handshake, when the port speaks TLS; then the first request.
    void begin()
    {
        stream_.expires_after(server_.options.ioTimeout);
        stream_.async_start(buffer_, [self = shared_from_this()](beast::error_code ec, bool plainOnTlsPort) {
            if (plainOnTlsPort) {
                logRequest("-", Clock::now(), "400 HTTP sem TLS na porta TLS");
                return self->answer(
                    plain(http::status::bad_request,
                          "este servidor aceita somente HTTPS (TLS); use https:// ou [appserver] tls=yes\n"),
                    true);
            }
            if (ec == asio::error::eof || ec == beast::error::timeout || ec == asio::error::connection_reset ||
                ec == asio::error::operation_aborted || ec == asio::ssl::error::stream_truncated)
                return self->close();
            if (ec) {
                logRequest("-", Clock::now(), "TLS recusado: " + ec.message());
                return self->close();
            }
            self->read();
        });
    }

    // Waiting for the next request is being idle: the connection may be closed for a new one.
    void read()
    {
        if (server_.draining)
            return close();
        parser_.emplace();
        parser_->body_limit(server_.options.bodyLimit);
        stream_.expires_after(server_.options.idleTimeout);
        nowIdle();
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::onHeader, shared_from_this()));
    }

    void onHeader(beast::error_code ec, std::size_t n)
    {
        notIdle();
        if (ec)
            return onRead(ec, n);
        started_ = Clock::now();
        const auto& req = parser_->get();
        bodyOwner_ = clientAddress(remote_, req["X-Forwarded-For"], server_.options.trustedProxies);
        // Only a body whose last coding is chunked, or one of a stated length, is read: anything
        // else would leave the body to be taken as the next request on this connection.
        if (req.count(http::field::transfer_encoding) &&
            (!parser_->chunked() || req.count(http::field::content_length))) {
            logRequest(requestLine(), started_, "400 Transfer-Encoding recusado");
            return answer(plain(http::status::bad_request, "Transfer-Encoding não suportado\n"), true);
        }
        // A client that asks before sending its body (curl does, for larger bodies) is told to go on.
        if (!beast::iequals(req[http::field::expect], "100-continue"))
            return readBody();
        static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(goOn.data(), goOn.size()),
                          [self = shared_from_this()](beast::error_code e, std::size_t) {
                              if (e)
                                  return self->fail(e, "enviar 100 Continue");
                              self->readBody();
                          });
    }

    // The body a part at a time: its bytes are counted as they arrive, and they must keep up with
    // the minimum rate.
    void readBody()
    {
        if (parser_->is_done())
            return onRead({}, 0);
        const auto now = Clock::now();
        const double rate = static_cast<double>(std::max<std::size_t>(1, server_.options.minBodyRate));
        const auto due = started_ + bodyGrace +
                         std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(static_cast<double>(reserved_) / rate));
        if (due <= now)
            return tooSlow();
        // Bytes already read with the header (a small call's whole body) are parsed at once, as
        // the read below would first do, without a trip through the I/O loop.
        if (buffer_.size() > 0) {
            beast::error_code ec;
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec != http::error::need_more && (ec || used > 0))
                return onBodyPart(ec, used);
        }
        stream_.expires_after(std::min<Clock::duration>(due - now, server_.options.ioTimeout));
        http::async_read_some(stream_, buffer_, *parser_,
                              beast::bind_front_handler(&Session::onBodyPart, shared_from_this()));
    }

    void onBodyPart(beast::error_code ec, std::size_t n)
    {
        if (ec == beast::error::timeout)
            return tooSlow();
        if (ec)
            return onRead(ec, n);
        const std::size_t held = parser_->get().body().size();
        if (held > reserved_) {
            if (!server_.reserveBody(bodyOwner_, held - reserved_)) {
                logRequest(requestLine(), started_, "503 corpos em trânsito acima do limite");
                return answer(plain(http::status::service_unavailable, "servidor ocupado; tente novamente\n"), true);
            }
            reserved_ = held;
        }
        readBody();
    }

    void tooSlow()
    {
        logRequest(requestLine(), started_,
                   "corpo abaixo de " + std::to_string(server_.options.minBodyRate) + " bytes/s; conexão fechada");
        close();
    }

    void onRead(beast::error_code ec, std::size_t)
    {
        if (ordinaryEnd(ec))
            return fail(ec, "ler requisição");
        if (ec == http::error::body_limit) {
            logRequest(requestLine(), Clock::now(), "413 corpo acima do limite");
            return answer(plain(http::status::payload_too_large, "corpo da requisição acima do limite\n"), true);
        }
        if (ec) {
            logRequest("-", Clock::now(), "400 " + ec.message());
            return answer(plain(http::status::bad_request, "requisição HTTP inválida\n"), true);
        }
        auto& req = parser_->get();
        head_ = req.method() == http::verb::head;
        keepAlive_ = req.keep_alive();
        version_ = req.version();
        Routed routed;
        try {
            const std::string_view method = head_ ? std::string_view("GET") : std::string_view(req.method_string());
            const RequestContext context{req[http::field::authorization], remote_, req["X-Forwarded-For"]};
            routed = server_.router(method, req.target(), req.body(), context);
        } catch (const std::exception&) {
            routed.now = internalFailure();
        }
        // Written over the last request's text: a connection's calls reuse its room.
        what_.assign(req.method_string().data(), req.method_string().size()).append(" ");
        if (routed.logTarget.empty())
            what_ += targetForLog(req.target());
        else
            what_ += routed.logTarget;
        if (routed.now)
            return respond(std::move(*routed.now), routed.nowNote);
        // The answer comes back to this connection's own thread; no time limit meanwhile: the
        // work has limits of its own.
        stream_.expires_never();
        if (routed.elsewhere)
            return routed.elsewhere([self = shared_from_this()](HttpAnswer a, RequestNote note) {
                self->respondLater(std::move(a), std::move(note));
            });
        watchForClose();
        runOffIoThread(std::move(routed));
    }

    // The routed work runs on a worker thread, or its "busy" answer (503 by default) comes back
    // when no worker could take it in time.
    void runOffIoThread(Routed routed)
    {
        server_.offload(
            [self = shared_from_this(), later = std::move(routed.later)]() mutable {
                if (self->abandoned_) {
                    asio::post(self->stream_.get_executor(), [self] { self->dropAbandoned(); });
                    return;
                }
                RequestNote note;
                HttpAnswer a;
                try {
                    a = later(note);
                } catch (const std::exception&) {
                    a = internalFailure();
                    note.outcome = "500";
                }
                self->respondLater(std::move(a), std::move(note));
            },
            [self = shared_from_this(), busy = std::move(routed.busy)]() mutable {
                asio::post(self->stream_.get_executor(), [self, busy = std::move(busy)] {
                    RequestNote note;
                    HttpAnswer a =
                        busy ? busy(note)
                             : HttpAnswer{503, "servidor ocupado; tente novamente\n", "text/plain; charset=utf-8", ""};
                    self->respond(std::move(a), note);
                });
            });
    }

    // From any thread. The connection is let go on its own thread too, so it always ends there.
    void respondLater(HttpAnswer a, RequestNote note)
    {
        asio::post(stream_.get_executor(), [self = shared_from_this(), a = std::move(a),
                                            note = std::move(note)]() mutable { self->respond(std::move(a), note); });
    }

    // While a call waits for a worker, a client that closes its connection has given up on it:
    // the call is then dropped instead of applied. Bytes of a next request end the watch.
    void watchForClose()
    {
        stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            char c;
            const ssize_t n = ::recv(self->stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                self->abandoned_ = true;
        });
    }

    void dropAbandoned()
    {
        logRequest(what_, started_, "abandonada: o cliente fechou a conexão antes de a chamada começar; nada aplicado");
        close();
    }

    void respond(HttpAnswer a, const RequestNote& note)
    {
        beast::error_code ignored;
        stream_.socket().cancel(ignored);  // the watch for a close, if any
        if (server_.draining)
            keepAlive_ = false;
        http::response<http::string_body> res{static_cast<http::status>(a.status), version_};
        res.set(http::field::server, "klv-appserver");
        res.set(http::field::content_type, a.contentType);
        if (!a.allow.empty())
            res.set(http::field::allow, a.allow);
        for (const auto& [name, value] : a.headers)
            res.set(name, value);
        res.keep_alive(keepAlive_);
        res.body() = std::move(a.body);
        res.prepare_payload();
        if (head_) {
            // The same header as GET, without the body the client will not read.
            const std::size_t length = res.body().size();
            res.body().clear();
            res.set(http::field::content_length, std::to_string(length));
        }
        if (a.logged) {
            // The request's own text; its log line is its last use.
            if (!note.what.empty())
                what_.append(" ").append(note.what);
            std::string outcome = std::to_string(a.status);
            if (!note.outcome.empty())
                outcome.append(" ").append(note.outcome);
            if (!note.detail.empty())
                outcome.append(" (").append(note.detail).append(")");
            logRequest(what_, started_, outcome);
        }
        answer(std::move(res), !keepAlive_);
    }

    std::string requestLine()
    {
        if (!parser_ || !parser_->is_header_done())
            return "-";
        return std::string(parser_->get().method_string()) + " " + targetForLog(parser_->get().target());
    }

    void answer(http::response<http::string_body>&& res, bool closeAfter)
    {
        response_ = std::make_shared<http::response<http::string_body>>(std::move(res));
        stream_.expires_after(server_.options.ioTimeout);
        http::async_write(stream_, *response_,
                          [self = shared_from_this(), closeAfter](beast::error_code ec, std::size_t) {
                              self->response_.reset();
                              self->releaseBody();
                              if (ec)
                                  return self->fail(ec, "enviar resposta");
                              if (closeAfter)
                                  return self->linger();
                              self->read();
                          });
    }

    void releaseBody()
    {
        const bool large = reserved_ >= largeBody;
        server_.releaseBody(bodyOwner_, reserved_);
        reserved_ = 0;
        if (large) {
            parser_.reset();
            buffer_.shrink_to_fit();
            malloc_trim(0);
        }
    }

    // After refusing a request whose body is still arriving, read and drop the rest for a
    // short while, so the client sees the answer instead of a reset connection.
    void linger()
    {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        stream_.expires_after(std::chrono::seconds(5));
        drain_.resize(64 * 1024);
        drainOnce();
    }

    void drainOnce()
    {
        stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec)
                return self->fail(ec, "descartar corpo recusado");
            self->drainOnce();
        });
    }

    // Every error exit of a connection: an ordinary end closes it quietly, anything else is
    // logged first.
    void fail(const beast::error_code& ec, std::string_view what)
    {
        if (!ordinaryEnd(ec))
            log::line(std::string(what) + ": " + ec.message());
        close();
    }

    void close()
    {
        notIdle();
        stream_.close(shared_from_this());
    }

    ServerStream stream_;
    ServerState& server_;
    // Whose share of the bodies in flight this request's body takes: the desktop's address, also
    // behind a trusted proxy.
    std::string bodyOwner_;
    std::optional<std::list<std::weak_ptr<Session>>::iterator> idleAt_;  // in server_.idle
    std::atomic<bool> closing_{false};
    std::atomic<bool> abandoned_{false};
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    std::vector<char> drain_;
    std::size_t reserved_ = 0;
    bool head_ = false;
    bool keepAlive_ = true;
    unsigned version_ = 11;
    std::string what_;
    std::string remote_;
    Clock::time_point started_ = Clock::now();
};

// A connection over the limit: told so and closed, without reading what it sends.
void refuseBusy(tcp::socket socket)
{
    static const std::string text = [] {
        std::ostringstream s;
        s << plain(http::status::service_unavailable, "conexões demais abertas; tente novamente\n");
        return s.str();
    }();
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    asio::async_write(*held, asio::buffer(text), [held](beast::error_code, std::size_t) {
        beast::error_code ec;
        held->shutdown(tcp::socket::shutdown_both, ec);
        held->close(ec);
    });
}

}  // namespace

//------------------------------------------------------------------------------

struct HttpServer::Impl {
    // Declared first, so it outlives the contexts and the connections they still hold.
    ServerState state;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> backoff;
    std::unique_ptr<asio::signal_set> signals;
    std::unique_ptr<asio::signal_set> reloads;
    std::size_t next = 0;
    std::function<void()> onDraining;
    Clock::time_point drainUntil{};
    // Accept failures are logged once per interval with their count, not once each.
    Clock::time_point lastAcceptLog{};
    std::size_t acceptFailures = 0;

    void accept()
    {
        asio::io_context& target = *contexts[next++ % contexts.size()];
        acceptor->async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
            if (!acceptor->is_open())
                return;
            if (!ec) {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                if (state.open.load() < state.options.maxConnections || closeLongestIdle())
                    std::make_shared<Session>(std::move(socket), state)->start();
                else
                    refuseBusy(std::move(socket));
                return accept();
            }
            if (ec == asio::error::operation_aborted)
                return;
            // Out of descriptors or memory: the waiting connection stays queued in the kernel,
            // so try again a little later instead of at once.
            noteAcceptFailure(ec);
            backoff->expires_after(std::chrono::milliseconds(100));
            backoff->async_wait([this](beast::error_code e) {
                if (!e)
                    accept();
            });
        });
    }

    // At the limit, the connection waiting longest for its next request makes room for a new
    // one: idle connections never keep a request out.
    bool closeLongestIdle() { return closeIdle(1) > 0; }
    void closeAllIdle() { closeIdle(std::numeric_limits<std::size_t>::max()); }

    // Up to `most` idle connections, the longest waiting first. The connections are held past
    // the list's lock: one that ends meanwhile takes the lock in its destructor.
    std::size_t closeIdle(std::size_t most)
    {
        std::vector<std::shared_ptr<Session>> held;
        std::size_t closed = 0;
        {
            std::lock_guard lock(state.idleMutex);
            for (const auto& weak : state.idle) {
                if (closed == most)
                    break;
                auto s = weak.lock();
                if (s && s->claimForClosing()) {
                    s->closeIfIdle();
                    ++closed;
                }
                held.push_back(std::move(s));
            }
        }
        return closed;
    }

    // SIGTERM: no new connection; the calls already read are answered (with Connection: close),
    // idle connections are closed, and the server stops once none is left or the drain time is up.
    void drain()
    {
        log::line("encerrando: terminando as chamadas já recebidas (até " +
                  std::to_string(state.options.drainTimeout.count()) + " s)");
        if (onDraining)
            onDraining();
        beast::error_code ec;
        acceptor->close(ec);
        backoff->cancel();
        state.draining = true;
        closeAllIdle();
        drainUntil = Clock::now() + state.options.drainTimeout;
        awaitDrained();
    }

    void awaitDrained()
    {
        if (state.open.load() == 0)
            return stop();
        if (Clock::now() >= drainUntil) {
            log::line("encerrando: " + std::to_string(state.open.load()) +
                      " conexão(ões) ainda abertas ao fim do prazo; encerradas");
            return stop();
        }
        // A connection that became idle since (it sent its answer) is closed too.
        closeAllIdle();
        backoff->expires_after(std::chrono::milliseconds(20));
        backoff->async_wait([this](beast::error_code e) {
            if (!e)
                awaitDrained();
        });
    }

    void noteAcceptFailure(const beast::error_code& ec)
    {
        ++acceptFailures;
        const auto now = Clock::now();
        if (now - lastAcceptLog < std::chrono::seconds(10))
            return;
        log::line("aceitar conexão: " + ec.message() + " (" + std::to_string(acceptFailures) +
                  " vez(es) desde o último aviso); nova tentativa a cada 100 ms");
        lastAcceptLog = now;
        acceptFailures = 0;
    }

    // SIGHUP reads the certificate and key again. Without TLS there is nothing to read, and the
    // signal must not end the server either.
    void awaitReload()
    {
        reloads->async_wait([this](beast::error_code ec, int) {
            if (ec)
                return;
            if (state.options.tls)
                state.options.tls->reload();
            else
                log::line("SIGHUP: sem TLS, nada a recarregar");
            awaitReload();
        });
    }

    void stop()
    {
        asio::post(*contexts[0], [this] {
            beast::error_code ec;
            if (acceptor)
                acceptor->close(ec);
            if (backoff)
                backoff->cancel();
            if (signals)
                signals->cancel(ec);
            if (reloads)
                reloads->cancel(ec);
        });
        for (auto& w : work)
            w.reset();
        for (auto& c : contexts)
            c->stop();
    }
};

HttpServer::HttpServer(HttpServerOptions options, Router router, Offload offload) : impl_(std::make_unique<Impl>())
{
    impl_->state.options = std::move(options);
    impl_->state.router = std::move(router);
    impl_->state.offload = std::move(offload);
    const int n = std::max(1, impl_->state.options.threads);
    for (int i = 0; i < n; ++i) {
        impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
        impl_->work.push_back(asio::make_work_guard(*impl_->contexts.back()));
    }
}

HttpServer::~HttpServer() = default;

unsigned short HttpServer::listen()
{
    asio::io_context& first = *impl_->contexts[0];
    const auto address = asio::ip::make_address(impl_->state.options.host);
    const tcp::endpoint endpoint(address, impl_->state.options.port);
    impl_->acceptor = std::make_unique<tcp::acceptor>(first);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen(asio::socket_base::max_listen_connections);
    impl_->backoff = std::make_unique<asio::steady_timer>(first);
    // From here on a SIGHUP waits for run() instead of ending the process.
    impl_->reloads = std::make_unique<asio::signal_set>(first, SIGHUP);
    return impl_->acceptor->local_endpoint().port();
}

void HttpServer::run()
{
    impl_->signals = std::make_unique<asio::signal_set>(*impl_->contexts[0], SIGINT, SIGTERM);
    impl_->signals->async_wait([this](beast::error_code ec, int) {
        if (!ec)
            impl_->drain();
    });
    impl_->awaitReload();
    impl_->accept();
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < impl_->contexts.size(); ++i)
        threads.emplace_back([c = impl_->contexts[i].get()] { c->run(); });
    impl_->contexts[0]->run();
    for (auto& t : threads)
        t.join();
}

void HttpServer::stop()
{
    impl_->stop();
}

void HttpServer::onDraining(std::function<void()> f)
{
    impl_->onDraining = std::move(f);
}

}  // namespace klv::appserver
