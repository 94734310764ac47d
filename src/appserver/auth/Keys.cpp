/*
 * Creates operator keys, hashes them and checks their shape. makeKey() joins two random base64url
 * texts into a key and hashes the result with keyHash(); for a key offered later, keyPrefix()
 * extracts the part to look up and sameHash() compares its hash with the stored one.
 */
#include "auth/Keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace klv::appserver::auth {
namespace {

constexpr std::string_view keyStart = "klv_";
constexpr int prefixBytes = 6;   // 8 characters
constexpr int secretBytes = 32;  // 256 bits, 43 characters
// These lengths follow from the byte counts above and must change with them: 6 bytes encode to 8
// characters, 32 to 44 of which the last is a dropped '='.
constexpr std::size_t prefixChars = 8;
constexpr std::size_t secretChars = 43;

std::string base64url(const unsigned char* bytes, int n)
{
    // The extra byte takes the NUL that EVP_EncodeBlock appends and leaves out of its count.
    std::string out(static_cast<std::size_t>(4 * ((n + 2) / 3)) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, n);
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::string randomText(int bytes)
{
    // The bound on `bytes`, which is not checked here.
    unsigned char buf[64];
    if (RAND_bytes(buf, bytes) != 1)
        throw std::runtime_error("a fonte de números aleatórios do sistema falhou; nenhuma chave foi criada");
    std::string text = base64url(buf, bytes);
    OPENSSL_cleanse(buf, sizeof buf);
    return text;
}

bool base64urlChars(std::string_view s)
{
    for (char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

}  // namespace

NewKey makeKey()
{
    NewKey k;
    k.prefix = randomText(prefixBytes);
    std::string secret = randomText(secretBytes);
    k.key = std::string(keyStart) + k.prefix + "_" + secret;
    OPENSSL_cleanse(secret.data(), secret.size());
    // Covers the whole key, start and prefix included, so an offered key must be hashed just as it
    // was issued.
    k.hash = keyHash(k.key);
    return k;
}

std::string keyHash(std::string_view key)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(key.data(), key.size(), digest, &n, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 indisponível");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    // High half first, so 0xA3 gives "a3" and the 32-byte digest 64 digits.
    for (unsigned int i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::optional<std::string> keyPrefix(std::string_view key)
{
    // The length must be 4 + 8 + 1 + 43 = 56. The separator is tested at position 12 rather than
    // searched for, since '_' may also occur inside the base64url parts.
    if (key.size() != keyStart.size() + prefixChars + 1 + secretChars || key.substr(0, keyStart.size()) != keyStart ||
        key[keyStart.size() + prefixChars] != '_')
        return std::nullopt;
    const std::string_view prefix = key.substr(keyStart.size(), prefixChars);
    if (!base64urlChars(prefix) || !base64urlChars(key.substr(keyStart.size() + prefixChars + 1)))
        return std::nullopt;
    return std::string(prefix);
}

bool sameHash(std::string_view a, std::string_view b)
{
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace klv::appserver::auth
