#include "TlsCertificates.h"

#include "Log.h"

#include <boost/asio/ssl/context.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

namespace klv::appserver {
namespace {

namespace ssl = boost::asio::ssl;

// OpenSSL's own reason for the last failure, for the administrator (after our own words).
std::string opensslReason()
{
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0)
        return {};
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return std::string(" (") + text + ")";
}

void mustBeReadable(const std::string& path, const char* what)
{
    if (path.empty())
        throw TlsError(std::string("TLS: falta o caminho ") + what);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw TlsError(std::string("TLS: ") + what + " " + path + " não existe");
    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
        throw TlsError(std::string("TLS: sem permissão para ler ") + what + " " + path);
}

std::string dayOf(const ASN1_TIME* t)
{
    std::tm tm{};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1)
        return "?";
    char day[48];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return day;
}

std::string subjectOf(X509* cert)
{
    char cn[256] = "";
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0)
        return std::string("CN=") + cn;
    return "sem CN";
}

// The first bytes of the certificate's SHA-256, enough to tell one certificate from another.
std::string fingerprintOf(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha256(), md, &n) != 1)
        return "?";
    std::string hex;
    for (unsigned int i = 0; i < 8 && i < n; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i ? ":%02X" : "%02X", md[i]);
        hex += b;
    }
    return hex;
}

// A key protected by a password would make OpenSSL ask for it on the terminal: refuse instead.
int noPassword(char*, int, int, void*)
{
    return 0;
}

struct Loaded {
    std::shared_ptr<ssl::context> context;
    std::string description;
};

Loaded load(const TlsFiles& files)
{
    mustBeReadable(files.certificate, "o certificado");
    mustBeReadable(files.privateKey, "a chave privada");
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    ERR_clear_error();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.2: forward secrecy and authenticated encryption only (TLS 1.3's suites all are).
    SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL:!eNULL");
    // TLS 1.3: the same three suites as OpenSSL's default, AES-128-GCM first: as strong a choice
    // for this link, and cheaper for both ends on every reply than AES-256.
    SSL_CTX_set_ciphersuites(native, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_default_passwd_cb(native, noPassword);

    if (SSL_CTX_use_certificate_chain_file(native, files.certificate.c_str()) != 1)
        throw TlsError("TLS: " + files.certificate + " não contém um certificado PEM válido" + opensslReason());
    // Read apart from the certificate, so a key that does not fit is told from one that is not a key.
    std::unique_ptr<BIO, decltype(&BIO_free)> keyFile(BIO_new_file(files.privateKey.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, noPassword, nullptr) : nullptr, EVP_PKEY_free);
    if (!key)
        throw TlsError("TLS: " + files.privateKey + " não contém uma chave privada PEM sem senha" + opensslReason());
    if (SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1)
        throw TlsError("TLS: a chave privada " + files.privateKey + " não corresponde ao certificado " +
                       files.certificate + opensslReason());
    // Served as given, as a web server does; the desktops refuse it, and the log says why first.
    X509* cert = SSL_CTX_get0_certificate(native);
    if (X509_cmp_current_time(X509_get0_notBefore(cert)) > 0)
        log::line("atenção: o certificado " + files.certificate + " só vale a partir de " +
                  dayOf(X509_get0_notBefore(cert)) + "; os desktops o recusarão até lá");
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) < 0)
        log::line("atenção: o certificado " + files.certificate + " venceu em " + dayOf(X509_get0_notAfter(cert)) +
                  "; os desktops o recusarão: renove-o e mande SIGHUP");

    struct stat st {};
    if (::stat(files.privateKey.c_str(), &st) == 0 && (st.st_mode & S_IROTH))
        log::line("atenção: a chave privada " + files.privateKey +
                  " pode ser lida por qualquer usuário desta máquina (chmod 640, dono root, grupo do servidor)");
    return {std::move(context), subjectOf(cert) + ", válido até " + dayOf(X509_get0_notAfter(cert)) + ", SHA-256 " +
                                    fingerprintOf(cert) + "…"};
}

}  // namespace

TlsCertificates::TlsCertificates(TlsFiles files) : files_(std::move(files))
{
    Loaded l = load(files_);
    context_ = std::move(l.context);
    description_ = std::move(l.description);
}

TlsCertificates::~TlsCertificates() = default;

std::shared_ptr<ssl::context> TlsCertificates::current() const
{
    std::lock_guard lock(mutex_);
    return context_;
}

std::string TlsCertificates::description() const
{
    std::lock_guard lock(mutex_);
    return description_;
}

bool TlsCertificates::reload()
{
    try {
        Loaded l = load(files_);
        {
            std::lock_guard lock(mutex_);
            context_ = std::move(l.context);
            description_ = l.description;
        }
        log::line("TLS: certificado recarregado (" + l.description + "); as novas conexões já o usam");
        return true;
    } catch (const std::exception& e) {
        log::line(std::string(e.what()) + "; o certificado anterior continua em uso (" + description() + ")");
        return false;
    }
}

}  // namespace klv::appserver
