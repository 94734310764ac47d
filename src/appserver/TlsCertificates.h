#pragma once
// The server's certificate and private key for TLS (OpenSSL through Boost.Asio's ssl::context):
// TLS 1.2 and 1.3 only. `reload()` reads both files again (on SIGHUP), so a renewed certificate
// needs no restart; a pair that does not load leaves the one in use serving. Each connection
// keeps the context it began with, so a reload never disturbs a connection already open.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace boost::asio::ssl {
class context;
}

namespace klv::appserver {

struct TlsFiles {
    std::string certificate;  // PEM: the server's certificate, then any intermediate ones
    std::string privateKey;   // PEM
};

// A pair that cannot serve: the message says which file and why, for the administrator.
class TlsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TlsCertificates {
public:
    // Loads the pair; throws TlsError.
    explicit TlsCertificates(TlsFiles files);
    ~TlsCertificates();
    TlsCertificates(const TlsCertificates&) = delete;
    TlsCertificates& operator=(const TlsCertificates&) = delete;

    // The context for a new connection.
    [[nodiscard]] std::shared_ptr<boost::asio::ssl::context> current() const;
    // Reads the files again; logs the outcome either way. False when the old pair stays.
    bool reload();
    // For the log: the certificate's subject and its last valid day.
    [[nodiscard]] std::string description() const;
    [[nodiscard]] const TlsFiles& files() const { return files_; }

private:
    TlsFiles files_;
    mutable std::mutex mutex_;
    std::shared_ptr<boost::asio::ssl::context> context_;
    std::string description_;
};

}  // namespace klv::appserver
