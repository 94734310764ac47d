#pragma once
// The byte stream under one HTTP connection: plain TCP, or TLS over it. A connection reads,
// writes, times out and closes it the same way in both cases; only its start (the TLS
// handshake) and its end (TLS's close) differ, and both are here. Beast: HttpServer.cpp only.

#include "TlsChannel.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>

#include <memory>
#include <optional>

namespace klv::appserver {

class ServerStream {
public:
    using tcp = boost::asio::ip::tcp;
    using error_code = boost::beast::error_code;
    using executor_type = boost::beast::tcp_stream::executor_type;

    // Plain TCP when `context` is null, otherwise TLS with that certificate.
    ServerStream(tcp::socket&& socket, std::shared_ptr<boost::asio::ssl::context> context)
        : tcp_(std::move(socket)), context_(std::move(context))
    {
        if (context_)
            tls_.emplace(tcp_, context_->native_handle());
    }
    // The TLS stream refers to the TCP one: the object stays where it was made.
    ServerStream(const ServerStream&) = delete;
    ServerStream& operator=(const ServerStream&) = delete;

    executor_type get_executor() noexcept { return tcp_.get_executor(); }
    // Time limits and the socket belong to the TCP connection under TLS.
    template <class Duration> void expires_after(Duration d) { tcp_.expires_after(d); }
    void expires_never() { tcp_.expires_never(); }
    tcp::socket& socket() noexcept { return tcp_.socket(); }
    [[nodiscard]] bool tls() const noexcept { return tls_.has_value() && !plainOnTlsPort_; }

    // Plain: ready at once. TLS: reads the first bytes into `buffer`; a TLS hello goes on to the
    // handshake, anything else completes with `plainOnTlsPort` true and leaves the stream plain,
    // so the connection can say in plain HTTP that this port speaks TLS only. The caller sets
    // the time limit.
    template <class Handler> void async_start(boost::beast::flat_buffer& buffer, Handler handler)
    {
        if (!tls_)
            return boost::asio::post(get_executor(), [h = std::move(handler)]() mutable { h(error_code{}, false); });
        boost::beast::async_detect_ssl(tcp_, buffer,
                                       [this, &buffer, h = std::move(handler)](error_code ec, bool isTls) mutable {
                                           if (ec)
                                               return h(ec, false);
                                           if (!isTls) {
                                               plainOnTlsPort_ = true;
                                               return h(error_code{}, true);
                                           }
                                           // The bytes read to tell TLS apart are the start of the handshake.
                                           tls_->putInput(buffer.data());
                                           buffer.consume(buffer.size());
                                           tls_->async_handshake([this, h = std::move(h)](error_code e) mutable {
                                               handshaken_ = !e;
                                               h(e, false);
                                           });
                                       });
    }

    template <class MutableBuffers, class Handler>
    void async_read_some(const MutableBuffers& buffers, Handler&& handler)
    {
        if (!tls())
            return tcp_.async_read_some(buffers, std::forward<Handler>(handler));
        // A peer that closes its TCP connection without TLS's close says no more than a plain
        // peer that closes: the end of the stream, not an attack on it.
        auto executor = boost::asio::get_associated_executor(handler, get_executor());
        tls_->async_read_some(buffers, boost::asio::bind_executor(executor, [h = std::forward<Handler>(handler)](
                                                                                error_code ec, std::size_t n) mutable {
                                  if (ec == boost::asio::ssl::error::stream_truncated)
                                      ec = boost::asio::error::eof;
                                  h(ec, n);
                              }));
    }

    template <class ConstBuffers, class Handler> void async_write_some(const ConstBuffers& buffers, Handler&& handler)
    {
        if (!tls())
            return tcp_.async_write_some(buffers, std::forward<Handler>(handler));
        tls_->async_write_some(buffers, std::forward<Handler>(handler));
    }

    // Ends the connection. Over TLS its close goes first, for a short while at most;
    // `owner` keeps the connection alive until the socket is closed.
    void close(std::shared_ptr<void> owner)
    {
        if (!tls() || !handshaken_ || closing_)
            return closeSocket();
        closing_ = true;
        tcp_.expires_after(std::chrono::seconds(2));
        tls_->async_shutdown([this, owner = std::move(owner)](error_code) { closeSocket(); });
    }

    // Ends a connection that waits for its next request: the socket closes at once, which ends
    // the read waiting on it. TLS's close would wait for a peer that is not reading (a desktop
    // keeps its link between calls), and nothing is in flight to protect.
    void closeWhileWaiting() { closeSocket(); }

private:
    void closeSocket()
    {
        error_code ec;
        tcp_.socket().shutdown(tcp::socket::shutdown_both, ec);
        tcp_.close();
    }

    boost::beast::tcp_stream tcp_;
    std::shared_ptr<boost::asio::ssl::context> context_;  // held while the connection lasts
    std::optional<TlsChannel> tls_;
    bool plainOnTlsPort_ = false;
    bool handshaken_ = false;
    bool closing_ = false;
};

}  // namespace klv::appserver
