// The server's own TLS, against the real process with a throw-away CA: a verified call; what is
// refused (an old protocol, plain HTTP on the TLS port) without harm to anyone else; the
// certificate renewed by SIGHUP while calls run; where the server refuses to listen at all.

#include "Fixture.h"

#include "support/TlsTestKit.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace klv::servertest {
namespace {

using namespace klv::testsupport;

std::unique_ptr<AppServerProcess> serveTls(const IssuedCertificate& cert)
{
    AppServerOptions options;
    options.extraArgs = cert.serveArgs();
    return AppServerProcess::start(Backend::Sqlite, options);
}

// Waits (10 s at most) until the server's log holds `text` `times` times.
bool logShows(const AppServerProcess& server, const std::string& text, int times = 1)
{
    for (int i = 0; i < 400; ++i) {
        const std::string log = server.log();
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        if (n >= times)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(Tls, AVerifiedCallAndWhatIsRefused)
{
    TempDir dir;
    TestCa ca(dir.path());
    auto server = serveTls(ca.issue("server"));

    // Verified against the CA and the name, on TLS 1.3 and on 1.2, keep-alive.
    for (const int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
        TlsConnection tls(server->port(), {.caFile = ca.certificateFile(), .maxVersion = version});
        EXPECT_EQ(tls.protocol(), version == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2");
        const auto load = rpcCall(tls, "GetEndeClie", keys(budgetWithTwenty));
        ASSERT_TRUE(load.ok) << load.error.message;
        EXPECT_EQ(load.value.as_array().at(1).at("rows").as_array().size(), 20u);
        EXPECT_TRUE(rpcCall(tls, "GetParamOrcaEven").ok);
        EXPECT_TRUE(tls.isOpen());
    }

    // An idle connection that never says anything holds no one up meanwhile.
    const int idle = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // TLS 1.1 is refused in the handshake.
    EXPECT_THROW(
        TlsConnection(server->port(),
                      {.caFile = ca.certificateFile(), .minVersion = TLS1_1_VERSION, .maxVersion = TLS1_1_VERSION}),
        TlsClientError);
    // Plain HTTP on the TLS port is told, in plain HTTP, to use TLS, and the connection ends.
    const HttpReply plainCall = httpRequest(server->port(), "GET", "/live");
    EXPECT_EQ(plainCall.status, 400);
    EXPECT_NE(plainCall.body.find("somente HTTPS"), std::string::npos) << plainCall.body;
    HttpConnection keptPlain(server->port());
    EXPECT_EQ(keptPlain.request("GET", "/live").status, 400);
    EXPECT_FALSE(keptPlain.isOpen());

    TlsConnection after(server->port(), {.caFile = ca.certificateFile()});
    EXPECT_TRUE(rpcCall(after, "GetParamOrcaEven").ok);
    ::close(idle);
    EXPECT_TRUE(server->running());
    const std::string log = server->log();
    EXPECT_NE(log.find("TLS recusado"), std::string::npos) << log;
    EXPECT_NE(log.find("HTTP sem TLS na porta TLS"), std::string::npos) << log;
}

// A desktop keeps its TLS link between calls without reading it: a stop closes such a link at
// once instead of waiting for the desktop's side of TLS's close, so the server is gone long
// before its drain time is up.
// A request and a reply of many records each; then the same reply read late, through a small
// receive buffer, so that the server's records wait for the socket: the same bytes as over
// plain HTTP every time.
TEST(Tls, BodiesOfManyRecordsAndALateReaderGetTheSameBytesAsPlainHttp)
{
    TempDir dir;
    TestCa ca(dir.path());
    auto server = serveTls(ca.issue("server"));
    auto plainServer = AppServerProcess::startOn(server->database());

    const std::string number = "0000077777";
    const klv::data::Fields& I = klv::data::layouts::inteclieOrev();
    std::vector<klv::data::Change> inter;
    for (int i = 1; i <= 1500; ++i) {
        char code[8];
        std::snprintf(code, sizeof code, "%04d", i);
        Row r = emptyRow(I);
        set(r, I, "CDFILIAL", "0009");
        set(r, I, "NRORCAEVENTO", number.c_str());
        set(r, I, "NRSEQORCAEVE", "01");
        set(r, I, "CDINTECLIEOREV", code);
        set(r, I, "NMINTECLIEOREV", ("Interlocutor " + std::string(code)).c_str());
        set(r, I, "IDTPINTECLOREV", "F");
        inter.push_back(insertOf(std::move(r)));
    }
    {
        TlsConnection tls(server->port(), {.caFile = ca.certificateFile()});
        const auto stored = rpcCall(tls, "SetCliente", json::array{nullptr, changes(I, std::move(inter))});
        ASSERT_TRUE(stored.ok) << stored.error.message;
    }

    const std::string target = std::string("/rpc/") + endeClieOre;
    const std::string body = wire::rpcBody("GetEndeClie", json::array{"0009", number, "01"});
    const HttpReply overPlain = httpRequest(plainServer->port(), "POST", target, body);
    ASSERT_EQ(overPlain.status, 200);
    ASSERT_GT(overPlain.body.size(), 100'000u);

    TlsConnection tls(server->port(), {.caFile = ca.certificateFile()});
    for (int i = 0; i < 2; ++i) {
        const HttpReply overTls = tls.request("POST", target, body);
        EXPECT_EQ(overTls.status, 200);
        EXPECT_EQ(overTls.body, overPlain.body);
    }

    // The late reader: a 4 KB receive buffer, and nothing read for a while after asking.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, ca.certificateFile().c_str(), nullptr), 1);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ASSERT_EQ(SSL_connect(ssl), 1);
    // Asked all at once, more than the socket's buffers hold: the later replies wait for the reader.
    constexpr int asked = 24;
    std::string requests;
    for (int i = 0; i < asked; ++i)
        requests += wire::requestText("POST", target, body, "application/json", i + 1 < asked);
    ASSERT_EQ(SSL_write(ssl, requests.data(), static_cast<int>(requests.size())), static_cast<int>(requests.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string buffer;
    auto receiveMore = [ssl](std::string& into) {
        char chunk[4096];
        const int n = SSL_read(ssl, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        into.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    for (int i = 0; i < asked; ++i) {
        bool keepAlive = false;
        const HttpReply late = wire::readReply(receiveMore, buffer, keepAlive);
        EXPECT_EQ(late.status, 200) << i;
        EXPECT_TRUE(late.body == overPlain.body) << i;
        EXPECT_EQ(keepAlive, i + 1 < asked) << i;
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
}

TEST(Tls, AStopClosesKeptLinksAtOnce)
{
    TempDir dir;
    TestCa ca(dir.path());
    AppServerOptions options;
    options.extraArgs = ca.issue("server").serveArgs();
    options.extraArgs.insert(options.extraArgs.end(), {"--drain-timeout-s", "60"});
    auto server = AppServerProcess::start(Backend::Sqlite, options);
    TlsConnection kept(server->port(), {.caFile = ca.certificateFile()});
    ASSERT_TRUE(rpcCall(kept, "GetParamOrcaEven").ok);

    ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
    EXPECT_EQ(server->awaitExit(std::chrono::seconds(5)), 0) << server->log();
}

TEST(Tls, ACertificateRenewedBySighupWhileCallsRun)
{
    TempDir dir;
    TestCa ca(dir.path());
    const IssuedCertificate first = ca.issue("first");
    const IssuedCertificate second = ca.issue("second");
    // The files the server reads: the first pair now, the second put in their place later.
    const IssuedCertificate served{dir.path() + "/served.pem", dir.path() + "/served-key.pem", ""};
    std::filesystem::copy_file(first.certificateFile, served.certificateFile);
    std::filesystem::copy_file(first.privateKeyFile, served.privateKeyFile);
    auto server = serveTls(served);

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::vector<std::string> failed(4);
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t)
        clients.emplace_back([&, t] {
            while (!stop) {
                try {
                    // A new connection every few calls: handshakes happen across the reload.
                    TlsConnection tls(server->port(), {.caFile = ca.certificateFile()});
                    for (int i = 0; i < 3 && !stop; ++i) {
                        const auto r = rpcCall(tls, "GetEndeClie", keys(budgetWithAddress));
                        if (!r.ok)
                            throw std::runtime_error(r.error.message);
                        ++calls;
                    }
                } catch (const std::exception& e) {
                    ++failures;
                    failed[static_cast<std::size_t>(t)] = e.what();
                }
            }
        });
    // Waits, 30 s at most, for the clients to have made `n` calls in all.
    auto callsReach = [&](int n) {
        for (int i = 0; i < 3000 && calls < n && failures == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return calls >= n;
    };
    auto replaceWith = [&](const std::string& certificate, const std::string& key) {
        std::filesystem::copy_file(certificate, dir.path() + "/new.pem");
        std::filesystem::copy_file(key, dir.path() + "/new-key.pem");
        std::filesystem::rename(dir.path() + "/new.pem", served.certificateFile);
        std::filesystem::rename(dir.path() + "/new-key.pem", served.privateKeyFile);
        ::kill(server->pid(), SIGHUP);
    };

    ASSERT_TRUE(callsReach(20)) << failed[0];
    EXPECT_EQ(TlsConnection(server->port(), {.caFile = ca.certificateFile()}).peerFingerprint(), first.fingerprint);
    replaceWith(second.certificateFile, second.privateKeyFile);
    ASSERT_TRUE(logShows(*server, "certificado recarregado")) << server->log();
    const int atReload = calls;
    EXPECT_TRUE(callsReach(atReload + 20)) << failed[0];
    EXPECT_EQ(TlsConnection(server->port(), {.caFile = ca.certificateFile()}).peerFingerprint(), second.fingerprint);

    // A pair that does not fit (the first certificate with the second's key) is refused and the
    // one in use goes on serving.
    replaceWith(first.certificateFile, second.privateKeyFile);
    ASSERT_TRUE(logShows(*server, "continua em uso")) << server->log();
    const int atRefusal = calls;
    EXPECT_TRUE(callsReach(atRefusal + 20)) << failed[0];
    EXPECT_EQ(TlsConnection(server->port(), {.caFile = ca.certificateFile()}).peerFingerprint(), second.fingerprint);

    stop = true;
    for (auto& c : clients)
        c.join();
    EXPECT_EQ(failures, 0) << failed[0] << failed[1] << failed[2] << failed[3];
    EXPECT_TRUE(server->running());
}

// How `serve` starts, by where it listens and what protects it.
TEST(ServerOptions, BeyondLoopbackOnlyWithTlsOrKeysOrOnPurpose)
{
    TempDir dir;
    TestCa ca(dir.path());
    const IssuedCertificate cert = ca.issue("server");
    const std::string db = "sqlite:" + dir.path() + "/klv.db";
    ASSERT_EQ(runAppServer({"migrate", "--db", db}), 0);
    const std::string log = dir.path() + "/log";
    auto logText = [&] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // Refused before listening: exit 2, and the message names what would allow it.
    for (const char* address : {"0.0.0.0:0", "[::]:0"}) {
        SCOPED_TRACE(address);
        std::filesystem::remove(log);
        EXPECT_EQ(runAppServer({"serve", "--db", db, "--listen", address}, log), 2);
        const std::string text = logText();
        for (const char* named :
             {"[tls] certificate=", "private_key=", "--tls-certificate", "operator add", "--insecure-network"})
            EXPECT_NE(text.find(named), std::string::npos) << named << "\n" << text;
    }

    struct Case {
        const char* host;
        std::vector<std::string> args;
        bool tls;
        const char* warning;  // nullptr: no warning
    };
    const Case starts[] = {
        {"0.0.0.0", {"--insecure-network"}, false, "atenção: --insecure-network: escutando em 0.0.0.0"},
        {"0.0.0.0", cert.serveArgs(), true, nullptr},
        {"127.0.0.1", {}, false, nullptr},
    };
    for (const Case& c : starts) {
        SCOPED_TRACE(std::string(c.host) + (c.tls ? " TLS" : ""));
        AppServerOptions options;
        options.listenHost = c.host;
        options.extraArgs = c.args;
        auto server = AppServerProcess::startOn(db, options);
        EXPECT_EQ(httpRequest(server->port(), "GET", "/live").status, c.tls ? 400 : 200);
        const std::string text = server->log();
        if (c.warning)
            EXPECT_NE(text.find(c.warning), std::string::npos) << text;
        else
            EXPECT_EQ(text.find("atenção"), std::string::npos) << text;
        // SIGHUP never ends a server, with TLS or without.
        ::kill(server->pid(), SIGHUP);
        ASSERT_TRUE(logShows(*server, c.tls ? "certificado recarregado" : "nada a recarregar")) << server->log();
        EXPECT_TRUE(server->running());
    }

    // Once an operator exists, the keys protect the port: plain HTTP beyond loopback starts.
    ASSERT_EQ(runAppServer({"operator", "add", "maria", "--role", "operador", "--db", db}), 0);
    AppServerOptions options;
    options.listenHost = "0.0.0.0";
    auto server = AppServerProcess::startOn(db, options);
    EXPECT_EQ(httpRequest(server->port(), "GET", "/live").status, 200);
    EXPECT_EQ(server->log().find("atenção"), std::string::npos) << server->log();
}

TEST(ServerOptions, ATlsPairThatCannotServeIsRefusedWithItsReason)
{
    TempDir dir;
    TestCa ca(dir.path());
    const IssuedCertificate a = ca.issue("a");
    const IssuedCertificate b = ca.issue("b");
    const std::string db = "sqlite:" + dir.path() + "/klv.db";
    ASSERT_EQ(runAppServer({"migrate", "--db", db}), 0);
    std::ofstream(dir.path() + "/garbage.pem") << "not a certificate\n";
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string reason;
    };
    const Case cases[] = {
        {{"--tls-certificate", a.certificateFile}, 2, "--tls-key"},
        {{"--tls-certificate", dir.path() + "/none.pem", "--tls-key", a.privateKeyFile}, 1, "none.pem não existe"},
        {{"--tls-certificate", dir.path() + "/garbage.pem", "--tls-key", a.privateKeyFile},
         1,
         "garbage.pem não contém um certificado"},
        {{"--tls-certificate", a.certificateFile, "--tls-key", dir.path() + "/garbage.pem"},
         1,
         "garbage.pem não contém uma chave privada"},
        {{"--tls-certificate", a.certificateFile, "--tls-key", b.privateKeyFile}, 1, "não corresponde ao certificado"},
    };
    const std::string log = dir.path() + "/log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::filesystem::remove(log);
        std::vector<std::string> args = {"serve", "--db", db, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(runAppServer(args, log), c.exit);
        std::ifstream in(log);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace klv::servertest
