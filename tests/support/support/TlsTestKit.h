#pragma once
// TLS for tests, through the OpenSSL API (no openssl program): a throw-away certificate
// authority that issues server certificates, and a small blocking HTTPS client.
//
//   TempDir dir;
//   TestCa ca(dir.path());
//   const auto cert = ca.issue("server");   // localhost and 127.0.0.1, valid from yesterday for 30 days
//   auto server = AppServerProcess::start(Backend::Sqlite, {.extraArgs = cert.serveArgs()});
//   TlsConnection tls(server->port(), {.caFile = ca.certificateFile()});
//   auto reply = rpcCall(tls, "GetParamOrcaEven");
//
// A handshake that fails throws TlsClientError with OpenSSL's reason and the verification's.

#include "support/AppServerProcess.h"

#include <openssl/types.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace klv::testsupport {

struct IssuedCertificate {
    std::string certificateFile;  // PEM
    std::string privateKeyFile;   // PEM, mode 0600
    std::string fingerprint;      // SHA-256 of the certificate, hex
    // {"--tls-certificate", certificateFile, "--tls-key", privateKeyFile}
    [[nodiscard]] std::vector<std::string> serveArgs() const;
};

class TestCa {
public:
    // A new CA (an EC P-256 key) with its certificate in `folder`/ca.pem.
    explicit TestCa(const std::string& folder, const std::string& name = "KLV CA de teste");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    [[nodiscard]] const std::string& certificateFile() const { return certificateFile_; }

    // A server certificate signed by this CA, in `folder`/STEM.pem and STEM-key.pem. `names`
    // are DNS names or IP addresses (subjectAltName); validity in days from now (negative: past).
    [[nodiscard]] IssuedCertificate issue(const std::string& stem,
                                          const std::vector<std::string>& names = {"localhost", "127.0.0.1"},
                                          int validFromDays = -1, int validToDays = 30) const;

private:
    std::string folder_;
    std::string certificateFile_;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
};

class TlsClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TlsClientOptions {
    std::string caFile;                    // the only authority trusted; the name is verified too
    std::string serverName = "localhost";  // sent (SNI) and checked against the certificate
    int minVersion = 0;                    // e.g. TLS1_2_VERSION; 0: the library's choice
    int maxVersion = 0;
};

// One keep-alive HTTPS connection to 127.0.0.1:PORT.
class TlsConnection {
public:
    TlsConnection(int port, const TlsClientOptions& options);  // connects and shakes hands
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    [[nodiscard]] HttpReply request(std::string_view method, std::string_view target, std::string_view body = {},
                                    std::string_view contentType = "application/json");
    [[nodiscard]] bool isOpen() const { return ssl_ != nullptr; }
    // Every request after this carries "Authorization: Bearer KEY".
    void setBearer(const std::string& key) { authorization_ = "Bearer " + key; }
    [[nodiscard]] std::string peerFingerprint() const;  // the server certificate's SHA-256, hex
    [[nodiscard]] std::string protocol() const;         // "TLSv1.3"

private:
    void shutdown();
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::string authorization_;
};

[[nodiscard]] klv::data::rpc::Reply rpcCall(TlsConnection& connection, std::string_view method,
                                            boost::json::array params = {},
                                            std::string_view serverObject = endeClieOre);

}  // namespace klv::testsupport
