#include "TlsChannel.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/bio.h>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace klv::appserver {

namespace {

// OpenSSL's end of a connection's two buffers: it reads the peer's bytes from one and writes its
// records into the other. An empty input is "try again" (the connection then reads the socket);
// a write always succeeds (the connection sends the records after each call).
TlsChannel& channelOf(BIO* bio)
{
    return *static_cast<TlsChannel*>(BIO_get_data(bio));
}

int bioWrite(BIO* bio, const char* from, int n)
{
    BIO_clear_retry_flags(bio);
    if (n <= 0)
        return 0;
    channelOf(bio).putRecords(from, static_cast<std::size_t>(n));
    return n;
}

int bioRead(BIO* bio, char* to, int n)
{
    BIO_clear_retry_flags(bio);
    if (n <= 0)
        return 0;
    const std::size_t got = channelOf(bio).takeInput(to, static_cast<std::size_t>(n));
    if (got == 0) {
        BIO_set_retry_read(bio);
        return -1;
    }
    return static_cast<int>(got);
}

long bioCtrl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: return static_cast<long>(channelOf(bio).inputHeld());
    default: return 0;
    }
}

int bioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

int bioDestroy(BIO*)
{
    return 1;
}

BIO_METHOD* bioMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "klv connection buffers");
        if (m) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_create(m, bioCreate);
            BIO_meth_set_destroy(m, bioDestroy);
        }
        return m;
    }();
    return method;
}

[[noreturn]] void failToMake()
{
    boost::system::error_code ec(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
    throw boost::system::system_error(ec, "TLS");
}

}  // namespace

TlsChannel::TlsChannel(boost::beast::tcp_stream& tcp, SSL_CTX* context) : tcp_(tcp)
{
    ssl_ = SSL_new(context);
    if (!ssl_)
        failToMake();
    BIO* bio = bioMethod() ? BIO_new(bioMethod()) : nullptr;
    if (!bio) {
        SSL_free(ssl_);
        failToMake();
    }
    BIO_set_data(bio, this);
    SSL_set_bio(ssl_, bio, bio);  // one reference, for both directions
    // A record's buffers stay for the connection's life: a keep-alive connection does not
    // allocate (and clear) them again for each call.
    SSL_clear_mode(ssl_, SSL_MODE_RELEASE_BUFFERS);
    // A record put together again for a call made again may lie elsewhere in memory.
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // OpenSSL takes all the bytes held at once instead of each record's header and body apart.
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_accept_state(ssl_);
}

TlsChannel::~TlsChannel()
{
    SSL_free(ssl_);
}

void TlsChannel::putInput(boost::asio::const_buffer bytes)
{
    in_.commit(boost::asio::buffer_copy(in_.prepare(bytes.size()), bytes));
}

std::size_t TlsChannel::takeInput(char* to, std::size_t most)
{
    const std::size_t n = std::min(most, in_.size());
    if (n == 0)
        return 0;
    std::memcpy(to, in_.data().data(), n);
    in_.consume(n);
    return n;
}

void TlsChannel::putRecords(const char* from, std::size_t n)
{
    // Records go to the socket at once while nothing waits before them, as an asynchronous write
    // would first try; what the socket does not take now (or an error) waits in order for the
    // connection's write, which waits with its time limit or reports the error.
    if (out_.size() == 0) {
        const int socket = tcp_.socket().native_handle();
        while (n > 0) {
            const ssize_t sent = ::send(socket, from, n, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                break;
            from += sent;
            n -= static_cast<std::size_t>(sent);
        }
        if (n == 0)
            return;
    }
    auto to = out_.prepare(n);
    std::memcpy(to.data(), from, n);
    out_.commit(n);
}

}  // namespace klv::appserver
