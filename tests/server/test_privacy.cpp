// The server's log holds no personal data: after every call and every kind of error, carrying a
// known inscription, name, phone and e-mail in every place a client can put them, none of them
// (nor an operator's key) appears in the log; the per-request line names the operator, the
// method, the budget and the outcome.

#include "Fixture.h"

#include <chrono>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
using klv::testsupport::httpRequest;
using klv::testsupport::wire::rpcBody;
const klv::data::Fields& A = layouts::endeNovoClie();
const klv::data::Fields& I = layouts::inteclieOrev();

constexpr const char* cpf = "39053344705";
constexpr const char* name = "Gervásio Quintanilha";
constexpr const char* phone = "41988776655";
constexpr const char* email = "gervasio.q@exemplo.com.br";

class PrivacyTest : public ServerTest {};
KLV_SERVER_TEST_SUITE(PrivacyTest);

TEST_P(PrivacyTest, NoInscriptionNamePhoneEmailOrKeyEverReachesTheLog)
{
    const std::string key = server->addOperator("maria");
    const std::string reader = server->addOperator("leo", "leitura");
    const std::string rpc = std::string("/rpc/") + klv::testsupport::endeClieOre;
    auto post = [&](const std::string& target, const std::string& body, const std::string& k) {
        return httpRequest(port(), "POST", target, body, "application/json", k.empty() ? "" : "Bearer " + k);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (post(rpc, rpcBody("GetParamOrcaEven", {}), "").status == 200) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    Row a = budgetRow(A, budgetWithoutAddress);
    set(a, A, "IDTPINJUORCA", "F");
    set(a, A, "NRINSJURORCA", cpf);
    set(a, A, "NMRAZSOCCLIE", name);
    set(a, A, "NRTELECLIORE", phone);
    set(a, A, "DSEMAILCLOR1", email);
    Row other = a;
    set(other, A, "NMRAZSOCCLIE", (std::string(name) + " Outro").c_str());
    Row wide = a;
    set(wide, A, "NMFANTCLIE", (std::string(name) + std::string(60, 'x')).c_str());
    Row nul = a;
    set(nul, A, "NMFANTCLIE", Value(std::string(name) + std::string(1, '\0')));
    Row inter = emptyRow(I);
    set(inter, I, "CDINTECLIEOREV", "01");
    set(inter, I, "NMINTECLIEOREV", name);
    set(inter, I, "NRTEL1INCLOREV", phone);
    set(inter, I, "DSEMAILICLOREV", email);
    // A date of birth the server cannot read, which is personal data all the same.
    Row badBirth = inter;
    set(badBirth, I, "DTNASCINCLOREV", Value(std::string(name) + " 1985"));

    struct Call {
        const char* what;
        std::string target, body, key;
        int status;
    } calls[] = {
        {"inclusão", rpc, rpcBody("SetCliente", {changes(A, {insertOf(a)}), changes(I, {insertOf(inter)})}), key, 200},
        {"leitura", rpc, rpcBody("GetEndeClie", keys(budgetWithoutAddress)), reader, 200},
        {"parâmetro", rpc, rpcBody("GetParamOrcaEven", {}), key, 200},
        {"conflito", rpc, rpcBody("SetCliente", {changes(A, {insertOf(other)}), nullptr}), key, 200},
        {"largo demais", rpc, rpcBody("SetCliente", {changes(A, {updateOf(a, wide)}), nullptr}), key, 200},
        {"caractere nulo", rpc, rpcBody("SetCliente", {changes(A, {updateOf(a, nul)}), nullptr}), key, 200},
        {"papel leitura", rpc, rpcBody("SetCliente", {changes(A, {deleteOf(a)}), nullptr}), reader, 403},
        {"inscrição como chave", rpc, rpcBody("GetParamOrcaEven", {}), cpf, 401},
        {"nome como método", rpc, rpcBody(name, {cpf, phone}), key, 200},
        {"inscrição como objeto", std::string("/rpc/") + cpf, rpcBody("GetEndeClie", {cpf}), key, 200},
        {"telefone na consulta", rpc + "?telefone=" + phone, rpcBody("GetParamOrcaEven", {}), key, 200},
        {"JSON inválido", rpc, std::string("{\"method\":\"") + name + "\",\"params\":[\"" + cpf, key, 200},
        {"argumento errado", rpc, rpcBody("GetEndeClie", {cpf, name, phone}), key, 200},
        {"data ilegível", rpc, rpcBody("SetCliente", {nullptr, changes(I, {insertOf(badBirth)})}), key, 200},
        {"caminho desconhecido", std::string("/clientes/") + cpf + "/" + email, "", key, 404},
    };
    for (const Call& c : calls)
        EXPECT_EQ(post(c.target, c.body, c.key).status, c.status) << c.what;
    // Nor does the refusal of a date it cannot read quote the date back.
    const auto refused = post(rpc, rpcBody("SetCliente", {nullptr, changes(I, {insertOf(badBirth)})}), key);
    EXPECT_NE(refused.body.find("\"error\""), std::string::npos) << refused.body;
    EXPECT_EQ(refused.body.find(name), std::string::npos) << refused.body;
    // Wrong keys until the address is paused, and a call while it is.
    for (int i = 0; i < 10; ++i)
        (void)post(rpc, rpcBody("GetParamOrcaEven", {}), std::string("klv_") + phone);
    EXPECT_EQ(post(rpc, rpcBody("SetCliente", {changes(A, {deleteOf(a)}), nullptr}), key).status, 429);

    const std::string log = server->log();
    for (const std::string& secret : {std::string(cpf), std::string(name), std::string("Quintanilha"),
                                      std::string(phone), std::string(email), key, key.substr(13), reader.substr(13)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
    // What the request line does say.
    EXPECT_NE(log.find("SetCliente 0001/0000012346/01 operador maria"), std::string::npos) << log;
    EXPECT_NE(log.find("GetEndeClie 0001/0000012346/01 operador leo"), std::string::npos) << log;
}

}  // namespace
}  // namespace klv::servertest
