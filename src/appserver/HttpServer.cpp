#include "HttpServer.h"

#include "Log.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <thread>
#include <vector>

namespace klv::appserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

//------------------------------------------------------------------------------

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, const HttpServerOptions& options, const RequestHandler& handler)
        : stream_(std::move(socket)), options_(options), handler_(handler)
    {
    }

    void start()
    {
        asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Session::read, shared_from_this()));
    }

private:
    void read()
    {
        parser_.emplace();
        parser_->body_limit(options_.bodyLimit);
        stream_.expires_after(options_.readTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::onHeader, shared_from_this()));
    }

    // A client that asks before sending its body (curl does, for larger bodies) is told to go on.
    void onHeader(beast::error_code ec, std::size_t n)
    {
        if (ec)
            return onRead(ec, n);
        const auto expect = parser_->get()[http::field::expect];
        if (!beast::iequals(expect, "100-continue"))
            return readBody();
        static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(stream_, asio::buffer(goOn.data(), goOn.size()),
                          [self = shared_from_this()](beast::error_code e, std::size_t) {
                              if (e)
                                  return self->close();
                              self->readBody();
                          });
    }

    void readBody()
    {
        http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Session::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t)
    {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::connection_reset
            || ec == asio::error::eof || ec == asio::error::operation_aborted)
            return close();
        const auto started = Clock::now();
        if (ec == http::error::body_limit) {
            logRequest(requestLine(), started, "413 corpo acima do limite");
            return answer(plain(http::status::payload_too_large, "corpo da requisição acima do limite\n"), true);
        }
        if (ec) {
            logRequest("-", started, "400 " + ec.message());
            return answer(plain(http::status::bad_request, "requisição HTTP inválida\n"), true);
        }
        auto& req = parser_->get();
        RequestNote note;
        HttpAnswer a;
        try {
            a = handler_(req.method_string(), req.target(), req.body(), note);
        } catch (const std::exception& e) {
            a = HttpAnswer{500, "falha interna\n", "text/plain; charset=utf-8", ""};
            note.outcome = "500";
        }
        http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
        res.set(http::field::server, "klv-appserver");
        res.set(http::field::content_type, a.contentType);
        if (!a.allow.empty())
            res.set(http::field::allow, a.allow);
        res.keep_alive(req.keep_alive());
        res.body() = std::move(a.body);
        res.prepare_payload();
        std::string what = std::string(req.method_string()) + " " + targetForLog(req.target());
        if (!note.what.empty())
            what += " " + note.what;
        std::string outcome = std::to_string(a.status) + (note.outcome.empty() ? "" : " " + note.outcome);
        if (!note.detail.empty())
            outcome += " (" + note.detail + ")";
        logRequest(what, started, outcome);
        answer(std::move(res), !req.keep_alive());
    }

    std::string requestLine()
    {
        if (!parser_ || !parser_->is_header_done())
            return "-";
        return std::string(parser_->get().method_string()) + " " + targetForLog(parser_->get().target());
    }

    static std::string targetForLog(std::string_view target)
    {
        std::string t(target.substr(0, 120));
        for (char& c : t)
            if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7e)
                c = '?';
        return t;
    }

    void logRequest(const std::string& what, Clock::time_point started, const std::string& outcome)
    {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        log::request(what, ms, outcome);
    }

    static http::response<http::string_body> plain(http::status status, std::string body)
    {
        http::response<http::string_body> res{status, 11};
        res.set(http::field::server, "klv-appserver");
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.keep_alive(false);
        res.body() = std::move(body);
        res.prepare_payload();
        return res;
    }

    void answer(http::response<http::string_body>&& res, bool closeAfter)
    {
        response_ = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(stream_, *response_,
                          [self = shared_from_this(), closeAfter](beast::error_code ec, std::size_t) {
                              self->response_.reset();
                              if (ec)
                                  return self->close();
                              if (closeAfter)
                                  return self->linger();
                              self->read();
                          });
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
                return self->close();
            self->drainOnce();
        });
    }

    void close()
    {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    std::vector<char> drain_;
    const HttpServerOptions& options_;
    const RequestHandler& handler_;
};

}  // namespace

//------------------------------------------------------------------------------

struct HttpServer::Impl {
    HttpServerOptions options;
    RequestHandler handler;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::signal_set> signals;
    std::size_t next = 0;

    void accept()
    {
        asio::io_context& target = *contexts[next++ % contexts.size()];
        acceptor->async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
            if (!acceptor->is_open())
                return;
            if (!ec) {
                beast::error_code ignored;
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Session>(std::move(socket), options, handler)->start();
            } else if (ec != asio::error::operation_aborted) {
                log::line("aceitar conexão: " + ec.message());
            }
            accept();
        });
    }

    void stop()
    {
        asio::post(*contexts[0], [this] {
            beast::error_code ec;
            if (acceptor)
                acceptor->close(ec);
            if (signals)
                signals->cancel(ec);
        });
        for (auto& w : work)
            w.reset();
        for (auto& c : contexts)
            c->stop();
    }
};

HttpServer::HttpServer(HttpServerOptions options, RequestHandler handler) : impl_(std::make_unique<Impl>())
{
    impl_->options = std::move(options);
    impl_->handler = std::move(handler);
    const int n = std::max(1, impl_->options.threads);
    for (int i = 0; i < n; ++i) {
        impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
        impl_->work.push_back(asio::make_work_guard(*impl_->contexts.back()));
    }
}

HttpServer::~HttpServer() = default;

unsigned short HttpServer::listen()
{
    asio::io_context& first = *impl_->contexts[0];
    const auto address = asio::ip::make_address(impl_->options.host);
    const tcp::endpoint endpoint(address, impl_->options.port);
    impl_->acceptor = std::make_unique<tcp::acceptor>(first);
    impl_->acceptor->open(endpoint.protocol());
    impl_->acceptor->set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen(asio::socket_base::max_listen_connections);
    return impl_->acceptor->local_endpoint().port();
}

void HttpServer::run()
{
    impl_->signals = std::make_unique<asio::signal_set>(*impl_->contexts[0], SIGINT, SIGTERM);
    impl_->signals->async_wait([this](beast::error_code ec, int) {
        if (!ec) {
            log::line("encerrando");
            stop();
        }
    });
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

}  // namespace klv::appserver
