// Operator keys: once the database holds an operator, a call without a key, with a wrong or a
// revoked one is 401 and changes nothing; the reading role may not submit (403); an address
// that keeps offering wrong keys is paused (429); the keys themselves are never stored or listed.

#include "Fixture.h"

#include <chrono>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
using klv::testsupport::HttpReply;
using klv::testsupport::httpRequest;
using klv::testsupport::wire::rpcBody;

const klv::data::Fields& A = layouts::endeNovoClie();
const std::string rpcPath = std::string("/rpc/") + klv::testsupport::endeClieOre;

class AccessTest : public ServerTest {
protected:
    // A submission that renames the client of the budget with an address.
    std::string renaming() const
    {
        const Row stored = endeClie(budgetWithAddress).first.rows.at(0);
        Row changed = stored;
        set(changed, A, "NMRAZSOCCLIE", "Nome Trocado Por Quem Não Podia");
        return rpcBody("SetCliente", json::array{changes(A, {updateOf(stored, changed)}), nullptr});
    }

    HttpReply post(const std::string& text, const std::string& authorization) const
    {
        return httpRequest(port(), "POST", rpcPath, text, "application/json", authorization);
    }

    // What a refused call must have left alone.
    std::vector<klv::appserver::SqlRow> stored() const
    {
        return query("SELECT NMRAZSOCCLIE FROM ENDECLIEORCA UNION ALL SELECT NMRAZSOCCLIE FROM CLIENTE "
                     "UNION ALL SELECT CAST(COUNT(*) AS VARCHAR(10)) FROM KLV_AUDIT");
    }

    static int codeOf(const HttpReply& r) { return klv::data::rpc::parseReply(r.body).error.code; }

    // The servers read the operators again every 2 s: once an operator was added, a call
    // without a key is refused soon (one refusal from this address).
    void awaitKeysRequired() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (post(rpcBody("GetParamOrcaEven", {}), "").status == 200) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "keys not required 10 s after an operator was added";
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
};
KLV_SERVER_TEST_SUITE(AccessTest);

TEST_P(AccessTest, WithoutOperatorsEveryCallIsLetInAndWithOneOnlyItsKeyIs)
{
    EXPECT_EQ(post(rpcBody("GetParamOrcaEven", {}), "").status, 200);
    const std::string submission = renaming();
    const std::string key = server->addOperator("maria");
    const std::string reader = server->addOperator("leo", "leitura");
    ASSERT_NE(key, reader);
    awaitKeysRequired();
    const auto before = stored();
    const std::string validShapeUnknown = "klv_AAAAAAAA_" + std::string(43, 'A');
    struct Case {
        const char* what;
        std::string authorization;
        std::string text;
        int status;
        int code;
    } cases[] = {
        {"sem chave", "", submission, 401, klv::data::rpc::Unauthorized},
        {"outro esquema", "Basic bWFyaWE6c2VuaGE=", submission, 401, klv::data::rpc::Unauthorized},
        {"chave mal formada", "Bearer " + key.substr(0, key.size() - 1), submission, 401, klv::data::rpc::Unauthorized},
        {"chave desconhecida", "Bearer " + validShapeUnknown, submission, 401, klv::data::rpc::Unauthorized},
        {"prefixo certo, segredo errado", "Bearer " + key.substr(0, key.size() - 2) + (key.back() == 'A' ? "BB" : "AA"),
         submission, 401, klv::data::rpc::Unauthorized},
        {"leitura submetendo", "Bearer " + reader, submission, 403, klv::data::rpc::Forbidden},
        {"leitura lendo", "Bearer " + reader, rpcBody("GetEndeClie", keys(budgetWithAddress)), 200, 0},
        {"leitura lendo o parâmetro", "bearer  " + reader, rpcBody("GetParamOrcaEven", {}), 200, 0},
    };
    for (const Case& c : cases) {
        const HttpReply r = post(c.text, c.authorization);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        if (c.code) {
            EXPECT_EQ(codeOf(r), c.code) << c.what;
        }
        if (c.status == 401) {
            EXPECT_NE(r.body.find("operador"), std::string::npos) << c.what << ": the message says what is missing";
        }
    }
    EXPECT_EQ(stored(), before) << "a refused call changed something";
    // The operator's own key goes through, and is noted as used.
    const HttpReply ok = post(submission, "Bearer " + key);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_TRUE(klv::data::rpc::parseReply(ok.body).ok) << ok.body;
    EXPECT_EQ(
        *query("SELECT NMRAZSOCCLIE FROM ENDECLIEORCA WHERE NRORCAEVENTO = ?", {budgetWithAddress[1]}).at(0).at(0),
        "Nome Trocado Por Quem Não Podia");
    EXPECT_TRUE(query("SELECT LAST_USED_AT FROM KLV_OPERATOR WHERE OPERATOR_NAME = 'maria'").at(0).at(0));
    // /live and /health need no key.
    EXPECT_EQ(httpRequest(port(), "GET", "/live").status, 200);
    EXPECT_EQ(httpRequest(port(), "GET", "/health").status, 200);
}

TEST_P(AccessTest, ARevokedKeyIsRefusedWithinTheRefreshAndChangesNothing)
{
    const std::string submission = renaming();
    const std::string key = server->addOperator("maria");
    awaitKeysRequired();
    ASSERT_EQ(post(rpcBody("GetParamOrcaEven", {}), "Bearer " + key).status, 200);
    std::string out;
    ASSERT_EQ(server->runCommand({"operator", "revoke", "maria"}, &out), 0) << out;
    // The servers read the keys again every 2 s: poll with a deadline well beyond that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 200;
    while (status == 200 && std::chrono::steady_clock::now() < deadline) {
        status = post(rpcBody("GetParamOrcaEven", {}), "Bearer " + key).status;
        if (status == 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(status, 401) << "the revoked key was still taken after 10 s";
    const auto before = stored();
    const HttpReply r = post(submission, "Bearer " + key);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(stored(), before);
    // Revoked, still listed; never with its key.
    ASSERT_EQ(server->runCommand({"operator", "list"}, &out), 0);
    EXPECT_NE(out.find("maria"), std::string::npos) << out;
    EXPECT_EQ(out.find(key), std::string::npos);
    EXPECT_EQ(server->runCommand({"operator", "revoke", "maria"}), 1) << "nothing left to revoke";
}

TEST_P(AccessTest, AnAddressOfferingWrongKeysIsPausedAndToldOnceInTheLog)
{
    const std::string submission = renaming();
    const std::string key = server->addOperator("maria");
    awaitKeysRequired();  // the first of ten refusals
    const auto before = stored();
    // An X-Forwarded-For from a peer that is no trusted proxy changes nothing.
    for (int i = 1; i < 10; ++i)
        ASSERT_EQ(httpRequest(port(), "POST", rpcPath, submission, "application/json",
                              "Bearer klv_wrong" + std::to_string(i),
                              "X-Forwarded-For: 192.0.2." + std::to_string(i) + "\r\n")
                      .status,
                  401)
            << i;
    // Paused: even the right key waits, and the answer says for how long.
    for (int i = 0; i < 3; ++i) {
        const HttpReply r = post(submission, "Bearer " + key);
        EXPECT_EQ(r.status, 429) << r.body;
        EXPECT_EQ(codeOf(r), klv::data::rpc::TooManyFailures);
    }
    EXPECT_EQ(stored(), before);
    const std::string log = server->log();
    std::size_t lines = 0;
    for (std::size_t at = log.find("chaves recusadas de 127.0.0.1"); at != std::string::npos;
         at = log.find("chaves recusadas de 127.0.0.1", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(log.find(" 429"), std::string::npos) << "a paused address's calls are not logged one by one:\n" << log;
    // /live still answers: the pause is for calls.
    EXPECT_EQ(httpRequest(port(), "GET", "/live").status, 200);
}

TEST_P(AccessTest, OnlyTheKeysHashIsStoredAndEachKeyIsNew)
{
    const std::string a = server->addOperator("maria");
    const std::string b = server->addOperator("joana", "leitura");
    // "klv_" + 8 characters of prefix + "_" + 43 of secret (256 bits, base64url).
    for (const std::string& k : {a, b}) {
        ASSERT_EQ(k.size(), 56u) << k;
        EXPECT_EQ(k.rfind("klv_", 0), 0u);
    }
    EXPECT_NE(a.substr(13), b.substr(13));
    for (const auto& row : query("SELECT KEY_PREFIX, OPERATOR_NAME, ROLE_NAME, KEY_HASH, CREATED_AT FROM KLV_OPERATOR"))
        for (const auto& v : row)
            for (const std::string& k : {a, b})
                EXPECT_EQ(v->find(k.substr(13)), std::string::npos) << "a key's secret is stored: " << *v;
    EXPECT_EQ(server->log().find(a.substr(13)), std::string::npos);
    // A second key for a name in use is refused; after a revocation the name takes a new one.
    EXPECT_EQ(server->runCommand({"operator", "add", "maria", "--role", "operador"}), 1);
    EXPECT_EQ(server->runCommand({"operator", "add", "ana", "--role", "chefe"}), 2);
    ASSERT_EQ(server->runCommand({"operator", "revoke", "maria"}), 0);
    const std::string again = server->addOperator("maria");
    EXPECT_NE(again, a);
}

// Behind nginx every desktop arrives from the proxy's address: the administrator names the
// proxy, and its X-Forwarded-For then gives the address that is audited and paused.
class ProxyAccessTest : public AccessTest {
protected:
    klv::testsupport::AppServerOptions options() override
    {
        klv::testsupport::AppServerOptions o;
        o.extraArgs = {"--trusted-proxies", "127.0.0.1"};
        return o;
    }

    HttpReply forwarded(const std::string& text, const std::string& authorization, const std::string& from) const
    {
        return httpRequest(port(), "POST", rpcPath, text, "application/json", authorization,
                           "X-Forwarded-For: 203.0.113.50, " + from + "\r\n");
    }
};
KLV_SERVER_TEST_SUITE(ProxyAccessTest);

TEST_P(ProxyAccessTest, TheForwardedAddressIsTheOneAuditedAndPaused)
{
    const std::string submission = renaming();
    const std::string key = server->addOperator("maria");
    awaitKeysRequired();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(forwarded(submission, "Bearer klv_wrong", "192.0.2.7").status, 401) << i;
    EXPECT_EQ(forwarded(submission, "Bearer " + key, "192.0.2.7").status, 429);
    // Another desktop behind the same proxy goes on.
    const HttpReply ok = forwarded(submission, "Bearer " + key, "192.0.2.8");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(query("SELECT REMOTE_ADDRESS FROM KLV_AUDIT"),
              (std::vector<klv::appserver::SqlRow>{{std::string("192.0.2.8")}}));
    EXPECT_NE(server->log().find("chaves recusadas de 192.0.2.7"), std::string::npos) << server->log();
}

}  // namespace
}  // namespace klv::servertest
