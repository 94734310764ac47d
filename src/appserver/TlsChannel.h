#pragma once
// TLS over a connection's own TCP stream, with OpenSSL driven here: OpenSSL reads the peer's
// bytes from a buffer of this class (filled by the TCP stream's reads, their time limits
// included), and its records go to the socket as it makes them; what the socket does not take at
// once waits in a second buffer for the TCP stream's write (and its time limit). Asio's own TLS
// stream copied each reply three times more on the way and ran an operation per buffer it
// filled. Beast: HttpServer.cpp only (through ServerStream.h).
//
// One operation at a time: a connection reads, writes, shakes hands or closes, one after the
// other (it never reads and writes at once).

#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace klv::appserver {

class TlsChannel {
public:
    using error_code = boost::system::error_code;

    // A server's side of a new connection with `context`'s certificate. Throws when OpenSSL
    // cannot make the connection's state.
    TlsChannel(boost::beast::tcp_stream& tcp, SSL_CTX* context);
    ~TlsChannel();
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    SSL* native_handle() noexcept { return ssl_; }

    // The peer's first bytes, already read (to tell TLS from plain HTTP): OpenSSL reads them first.
    void putInput(boost::asio::const_buffer bytes);

    // The handshake, as a server: handler(error_code).
    template <class Handler> auto async_handshake(Handler&& handler)
    {
        auto accept = [](SSL* s, std::size_t&) { return SSL_accept(s); };
        return start<void(error_code)>(Step<decltype(accept)>{accept}, std::forward<Handler>(handler));
    }

    // handler(error_code, bytes): some of the peer's data into `buffers` (their first buffer).
    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler)
    {
        const boost::asio::mutable_buffer to = *boost::asio::buffer_sequence_begin(buffers);
        auto read = [to](SSL* s, std::size_t&) { return SSL_read(s, to.data(), clamp(to.size())); };
        return start<void(error_code, std::size_t)>(Step<decltype(read)>{read, to.size() == 0, true},
                                                    std::forward<Handler>(handler));
    }

    // handler(error_code, bytes): `buffers` (up to writeLimit bytes of them) as records, all sent
    // in one write. A record as large as TLS allows is taken straight from a buffer that holds it
    // whole; one that spans buffers (a reply's header and the start of its body) is put together
    // first: OpenSSL spends more on a record of its own than on the copy.
    template <class ConstBuffers, class Handler> auto async_write_some(const ConstBuffers& buffers, Handler&& handler)
    {
        std::size_t total = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it)
            total += boost::asio::const_buffer(*it).size();
        // `done` counts what is already in records: a call made again goes on from there.
        auto write = [buffers, limit = std::min(total, writeLimit)](SSL* s, std::size_t& done) {
            while (done < limit) {
                auto it = boost::asio::buffer_sequence_begin(buffers);
                std::size_t skip = done;
                for (; boost::asio::const_buffer(*it).size() <= skip; ++it)
                    skip -= boost::asio::const_buffer(*it).size();
                const boost::asio::const_buffer first(*it);
                const std::size_t want = std::min(recordSize, limit - done);
                const char* from = static_cast<const char*>(first.data()) + skip;
                char joined[recordSize];
                if (first.size() - skip < want) {
                    std::size_t put = 0;
                    for (; put < want; ++it, skip = 0) {
                        const boost::asio::const_buffer b(*it);
                        const std::size_t n = std::min(b.size() - skip, want - put);
                        std::memcpy(joined + put, static_cast<const char*>(b.data()) + skip, n);
                        put += n;
                    }
                    from = joined;
                }
                const int r = SSL_write(s, from, static_cast<int>(want));
                if (r <= 0)
                    return r;
                done += static_cast<std::size_t>(r);
            }
            return static_cast<int>(done);
        };
        return start<void(error_code, std::size_t)>(Step<decltype(write)>{std::move(write), total == 0},
                                                    std::forward<Handler>(handler));
    }

    // TLS's close: ours sent, then the peer's awaited. handler(error_code).
    template <class Handler> auto async_shutdown(Handler&& handler)
    {
        auto shutdown = [](SSL* s, std::size_t&) {
            const int r = SSL_shutdown(s);
            return r == 0 ? SSL_shutdown(s) : r;
        };
        return start<void(error_code)>(Step<decltype(shutdown)>{shutdown}, std::forward<Handler>(handler));
    }

    // For the buffer glue (TlsChannel.cpp): OpenSSL takes the peer's bytes and gives its records.
    std::size_t takeInput(char* to, std::size_t most);
    void putRecords(const char* from, std::size_t n);
    std::size_t inputHeld() const noexcept { return in_.size(); }

private:
    // Most plaintext bytes made into records by one write: the records wait whole in memory.
    static constexpr std::size_t writeLimit = 32 * 1024;
    // The most plaintext one record carries.
    static constexpr std::size_t recordSize = SSL3_RT_MAX_PLAIN_LENGTH;
    // Bytes asked of the TCP stream at a time: a whole record at least.
    static constexpr std::size_t readSize = 17 * 1024;

    static int clamp(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 1 << 30)); }

    // One OpenSSL call, made again until it needs nothing more from the peer.
    template <class Call> struct Step {
        Call call;
        bool empty = false;      // nothing to read or write: done at once
        bool readsData = false;  // a read of the peer's data, which waits for their bytes first
    };

    // Whether a read of the peer's data can only wait for bytes from the socket: none held here
    // or inside OpenSSL, the handshake over and no close under way. A keep-alive connection's
    // next request then goes to the TCP read at once, without an OpenSSL call that asks for it.
    bool waitsForPeer() const noexcept
    {
        return in_.size() == 0 && SSL_has_pending(ssl_) == 0 && SSL_is_init_finished(ssl_) &&
               SSL_get_shutdown(ssl_) == 0;
    }

    // A peer that ended its TCP connection: the end of the stream only after TLS's close.
    error_code endOfStream(error_code ec) const
    {
        if (ec != boost::asio::error::eof)
            return ec;
        if (in_.size() != 0 || SSL_has_pending(ssl_) || (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) == 0)
            return boost::asio::ssl::error::stream_truncated;
        return ec;
    }

    template <class Signature, class Call> struct Op;

    template <class Signature, class Call, class Handler> auto start(Step<Call> step, Handler&& handler)
    {
        return boost::asio::async_compose<Handler, Signature>(Op<Signature, Call>{*this, std::move(step)}, handler,
                                                              tcp_);
    }

    boost::beast::tcp_stream& tcp_;
    SSL* ssl_ = nullptr;
    boost::beast::flat_buffer in_;   // the peer's bytes not yet taken by OpenSSL
    boost::beast::flat_buffer out_;  // records not yet sent
};

// Calls the step; sends what it put in records, reads what it waits for, calls it again, until it
// is done or fails. Completes like Asio's own TLS stream: the same error codes, never inside the
// call that starts it.
template <class Signature, class Call> struct TlsChannel::Op {
    TlsChannel& channel;
    Step<Call> step;
    enum class Phase { call, sent, read, posted } phase = Phase::call;
    error_code ec{};
    std::size_t bytes = 0;   // the step's own count (bytes written so far)
    std::size_t result = 0;  // bytes read or written, for the handler
    bool finished = false;

    template <class Self> void operator()(Self& self, error_code e = {}, std::size_t n = 0)
    {
        switch (phase) {
        case Phase::posted: return complete(self);
        case Phase::sent:
            channel.out_.consume(channel.out_.size());
            if (e && !ec)
                ec = e;
            if (ec || finished)
                return complete(self);
            return read(self);
        case Phase::read:
            if (e) {
                ec = channel.endOfStream(e);
                return complete(self);
            }
            channel.in_.commit(n);
            break;
        case Phase::call:
            if (step.empty) {
                phase = Phase::posted;
                return boost::asio::post(channel.tcp_.get_executor(), std::move(self));
            }
            if (step.readsData && channel.waitsForPeer())
                return read(self);
            break;
        }
        call();
        if (channel.out_.size() != 0) {
            phase = Phase::sent;
            return boost::asio::async_write(channel.tcp_, channel.out_.data(), std::move(self));
        }
        if (!finished)
            return read(self);
        if (phase == Phase::call) {
            phase = Phase::posted;
            return boost::asio::post(channel.tcp_.get_executor(), std::move(self));
        }
        complete(self);
    }

private:
    void call()
    {
        // The queue is usually empty: clearing all of its slots each call costs more than a look.
        if (ERR_peek_error() != 0)
            ERR_clear_error();
        const int r = step.call(channel.ssl_, bytes);
        const int error = SSL_get_error(channel.ssl_, r);
        const auto sys = error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL ? static_cast<int>(ERR_get_error()) : 0;
        if (r > 0)
            result = static_cast<std::size_t>(r);
        finished = true;
        switch (error) {
        case SSL_ERROR_NONE: break;
        case SSL_ERROR_WANT_READ: finished = false; break;
        case SSL_ERROR_ZERO_RETURN: ec = boost::asio::error::eof; break;
        case SSL_ERROR_SSL: ec = error_code(sys, boost::asio::error::get_ssl_category()); break;
        case SSL_ERROR_SYSCALL:
            ec = sys == 0 ? error_code(boost::asio::ssl::error::unspecified_system_error)
                          : error_code(sys, boost::asio::error::get_ssl_category());
            break;
        default: ec = boost::asio::ssl::error::unexpected_result; break;
        }
    }

    template <class Self> void read(Self& self)
    {
        phase = Phase::read;
        channel.tcp_.async_read_some(channel.in_.prepare(readSize), std::move(self));
    }

    template <class Self> void complete(Self& self)
    {
        if (ec)
            result = 0;
        if constexpr (std::is_same_v<Signature, void(error_code)>)
            self.complete(ec);
        else
            self.complete(ec, result);
    }
};

}  // namespace klv::appserver
