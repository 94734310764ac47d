/*
 * Builds certificates in memory with OpenSSL and talks HTTPS to a loopback port. TestCa keeps a
 * self-signed certificate and its key, and issue() signs server certificates with them and writes
 * PEM files for a server to load. TlsConnection sets up its context, the name check, the socket
 * and the handshake in that order, then exchanges requests through the wire helpers until the
 * reply or the caller ends the connection. Checked failures go to fail(), which turns OpenSSL's
 * error queue into a TlsClientError.
 */
#include "support/TlsTestKit.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace klv::testsupport {
namespace {

// Empties this thread's OpenSSL error queue, oldest entry first, into the message: "what: first;
// second". With an empty queue the message is `what` alone. Errors left by earlier calls would
// show up too, which is why TlsConnection clears the queue before it starts.
[[noreturn]] void fail(const std::string& what)
{
    std::string reason;
    while (const unsigned long e = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        reason += std::string(reason.empty() ? ": " : "; ") + text;
    }
    throw TlsClientError(what + reason);
}

bool isIpAddress(const std::string& name)
{
    unsigned char a[16];
    return ::inet_pton(AF_INET, name.c_str(), a) == 1 || ::inet_pton(AF_INET6, name.c_str(), a) == 1;
}

// The digest covers the whole encoded certificate, signature included, so it is taken after
// signing. SHA-256 gives 32 bytes, hence 64 hex digits; a null certificate gives "".
std::string hexDigest(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1)
        return {};
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// The context names issuer and subject because "hash" is computed from the subject's public key
// and "keyid" is copied from the issuer's own identifier. X509_add_ext() adds a copy, so `ext` is
// freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        fail("extensão " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key`, named `cn`, issued by `issuer` (itself when null); signed later.
X509* makeCertificate(EVP_PKEY* key, const std::string& cn, X509* issuer, int fromDays, int toDays)
{
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial below 2^63, so it encodes in at most eight bytes.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    // Offsets are in seconds from now: -1 day becomes -86400, which is yesterday.
    X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(fromDays) * 86400);
    X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(toDays) * 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // For a self-signed certificate the issuer is its own subject, so the CN has to be in place by
    // now.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert));
    return cert;
}

// Comes after the last extension, since the signature covers them all.
void sign(X509* cert, EVP_PKEY* key)
{
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        fail("assinar o certificado");
}

// Writes one object per file: the certificate when there is one, otherwise the private key,
// unencrypted because no cipher is passed.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        fail("gravar " + path);
    const bool ok =
        cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok)
        fail("gravar " + path);
    if (!cert)
        ::chmod(path.c_str(), 0600);
}

EVP_PKEY* newKey()
{
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key)
        fail("gerar a chave");
    return key;
}

}  // namespace

std::vector<std::string> IssuedCertificate::serveArgs() const
{
    return {"--tls-certificate", certificateFile, "--tls-key", privateKeyFile};
}

TestCa::TestCa(const std::string& folder, const std::string& name)
    : folder_(folder), certificateFile_(folder + "/ca.pem"), key_(newKey())
{
    cert_ = makeCertificate(key_, name, nullptr, -1, 365);
    addExtension(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
    // issue() asks for "keyid:always", which fails unless the CA certificate carries this
    // identifier.
    addExtension(cert_, cert_, NID_subject_key_identifier, "hash");
    sign(cert_, key_);
    writePem(certificateFile_, cert_, nullptr);
}

TestCa::~TestCa()
{
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

IssuedCertificate TestCa::issue(const std::string& stem, const std::vector<std::string>& names, int validFromDays,
                                int validToDays) const
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(newKey(), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        makeCertificate(key.get(), names.empty() ? stem : names.front(), cert_, validFromDays, validToDays), X509_free);
    std::string alt;
    for (const std::string& n : names)
        alt += (alt.empty() ? "" : ",") + std::string(isIpAddress(n) ? "IP:" : "DNS:") + n;
    if (!alt.empty())
        addExtension(cert.get(), cert_, NID_subject_alt_name, alt);
    addExtension(cert.get(), cert_, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), cert_, NID_key_usage, "critical,digitalSignature");
    addExtension(cert.get(), cert_, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), cert_, NID_authority_key_identifier, "keyid:always");
    sign(cert.get(), key_);
    IssuedCertificate out{folder_ + "/" + stem + ".pem", folder_ + "/" + stem + "-key.pem", hexDigest(cert.get())};
    writePem(out.certificateFile, cert.get(), nullptr);
    writePem(out.privateKeyFile, nullptr, key.get());
    return out;
}

//------------------------------------------------------------------------------

TlsConnection::TlsConnection(int port, const TlsClientOptions& options)
{
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_)
        fail("SSL_CTX_new");
    // A peer that closes without TLS's close is the end of its answer (HTTP says where it ends).
    SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // For example TLS1_VERSION is below TLS1_2_VERSION and lowers the level, while 0 leaves the
    // library's settings alone.
    if (options.minVersion && options.minVersion < TLS1_2_VERSION) {
        // Old protocols are off at the default security level: a test that offers one means it.
        SSL_CTX_set_security_level(ctx_, 0);
        SSL_CTX_set_cipher_list(ctx_, "DEFAULT@SECLEVEL=0");
    }
    if (options.minVersion)
        SSL_CTX_set_min_proto_version(ctx_, options.minVersion);
    if (options.maxVersion)
        SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
    // Without a caFile OpenSSL's client default stays, which does not verify the peer: the
    // handshake then succeeds whatever the certificate, as the probe in NginxBalancer needs.
    if (!options.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_, options.caFile.c_str(), nullptr) != 1) {
            // A constructor that throws gets no destructor call, so each failure path from here on
            // releases what it holds before throwing.
            SSL_CTX_free(ctx_);
            fail("ler " + options.caFile);
        }
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    ssl_ = SSL_new(ctx_);
    // SNI carries host names, not addresses, so an IP address is set for the certificate check
    // alone.
    if (isIpAddress(options.serverName)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), options.serverName.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, options.serverName.c_str());
        SSL_set1_host(ssl_, options.serverName.c_str());
    }
    try {
        fd_ = wire::connectLoopback(port);
    } catch (...) {
        shutdown();
        throw;
    }
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
        // Read before shutdown() frees ssl_.
        const long verify = SSL_get_verify_result(ssl_);
        std::string what = "TLS com 127.0.0.1:" + std::to_string(port) + " recusado";
        if (verify != X509_V_OK)
            what += " (verificação: " + std::string(X509_verify_cert_error_string(verify)) + ")";
        shutdown();
        fail(what);
    }
}

TlsConnection::~TlsConnection()
{
    shutdown();
}

// Can be called again at no cost, as each handle is reset once released. SSL_shutdown() still
// writes to the socket, so fd_ is closed last; SSL_set_fd() does not pass its ownership to ssl_.
void TlsConnection::shutdown()
{
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

HttpReply TlsConnection::request(std::string_view method, std::string_view target, std::string_view body,
                                 std::string_view contentType)
{
    if (!ssl_)
        fail("conexão TLS já fechada");
    const std::string text = wire::requestText(method, target, body, contentType, true, authorization_);
    // The socket blocks and partial writes are not enabled, so a result other than the full length
    // is a failure.
    if (SSL_write(ssl_, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
        fail("enviar por TLS");
    // Supplies readReply() with bytes: true after appending some, false at the end of the stream,
    // an exception for the rest. A peer that drops the connection without a TLS close also counts
    // as the end, through the option set in the constructor.
    auto more = [this](std::string& into) {
        char chunk[16384];
        const int n = SSL_read(ssl_, chunk, sizeof chunk);
        if (n > 0) {
            into.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN)
            return false;
        fail("receber por TLS");
    };
    bool keepAlive = true;
    // buffer_ outlives the call, so what readReply() leaves in it is there for the next reply.
    HttpReply r = wire::readReply(more, buffer_, keepAlive);
    // After this isOpen() is false and a further request() throws; there is no reconnection.
    if (!keepAlive)
        shutdown();
    return r;
}

std::string TlsConnection::peerFingerprint() const
{
    // A borrowed pointer: the connection keeps ownership, so it is not freed here.
    X509* cert = ssl_ ? SSL_get0_peer_certificate(ssl_) : nullptr;
    return hexDigest(cert);
}

std::string TlsConnection::protocol() const
{
    return ssl_ ? SSL_get_version(ssl_) : "";
}

klv::data::rpc::Reply rpcCall(TlsConnection& connection, std::string_view method, boost::json::array params,
                              std::string_view serverObject)
{
    return wire::rpcReply(
        connection.request("POST", "/rpc/" + std::string(serverObject), wire::rpcBody(method, std::move(params))));
}

}  // namespace klv::testsupport
