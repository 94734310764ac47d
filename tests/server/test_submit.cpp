// SetCliente: changes applied in one transaction, read back through GetEndeClie.

#include "Fixture.h"

#include <chrono>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
using klv::data::DataPacket;

const klv::data::Fields& A = layouts::endeNovoClie();
const klv::data::Fields& I = layouts::inteclieOrev();

class SubmitTest : public ServerTest {
protected:
    klv::data::rpc::Reply submit(const json::value& address, const json::value& inter)
    {
        return call("SetCliente", json::array{address, inter});
    }

    // Our inserts of `codes`, 03 among them, on the budget with an address, while another server
    // holds its own insert of 03 uncommitted and then commits it: the call is a conflict naming
    // the change of 03 (`conflicting`, counted from 1), and of all of them only theirs is kept.
    void expectTheirCode03AloneKeptAmong(const std::vector<const char*>& codes, int conflicting);

    void expectApplied(const klv::data::rpc::Reply& r, int inserted, int updated, int deleted, int unchanged)
    {
        ASSERT_TRUE(r.ok) << r.error.code << " " << r.error.message;
        const json::object& o = r.value.as_object();
        EXPECT_EQ(o.at("inserted").as_int64(), inserted);
        EXPECT_EQ(o.at("updated").as_int64(), updated);
        EXPECT_EQ(o.at("deleted").as_int64(), deleted);
        EXPECT_EQ(o.at("unchanged").as_int64(), unchanged);
    }

    // Everything a failed call could have touched.
    struct Snapshot {
        std::pair<DataPacket, DataPacket> withAddress, without, twenty;
        std::vector<klv::appserver::SqlRow> clients, clientInterlocutors;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot()
    {
        return {endeClie(budgetWithAddress), endeClie(budgetWithoutAddress), endeClie(budgetWithTwenty),
                query("SELECT CDCLIENTE, NMRAZSOCCLIE FROM CLIENTE ORDER BY CDCLIENTE"),
                query("SELECT CDCLIENTE, CDINTECLIE, NMINTECLIEOREV FROM INTECLIE ORDER BY CDCLIENTE, CDINTECLIE")};
    }
};
KLV_SERVER_TEST_SUITE(SubmitTest);

// A new address for the budget without one, as the screen's confirmation writes it.
Row newAddress(const char* type, const char* number)
{
    Row r = emptyRow(A);
    set(r, A, "CDFILIAL", budgetWithoutAddress[0]);
    set(r, A, "NRORCAEVENTO", budgetWithoutAddress[1]);
    set(r, A, "NRSEQORCAEVE", budgetWithoutAddress[2]);
    set(r, A, "NRINSJURORCA", number);
    set(r, A, "IDTPINJUORCA", type);
    set(r, A, "CDPAIS", "0055");
    set(r, A, "SGESTADO", "PR");
    set(r, A, "CDMUNICIPIO", "0001");
    set(r, A, "NMPAIS", "Brasil");
    set(r, A, "NMMUNICIPIO", "Curitiba");
    set(r, A, "DSENDECLIORE", "Rua XV de Novembro, 700");
    set(r, A, "NMBAIRCLIORE", "Centro");
    set(r, A, "NMRAZSOCCLIE", "José Antônio Ferreira");
    set(r, A, "NMFANTCLIE", "Zé Ferreira");
    return r;
}

// A new interlocutor as dialog mode sends it: no budget keys of its own.
Row newInterlocutor(const char* code, const char* name, const char* client)
{
    Row r = emptyRow(I);
    set(r, I, "CDINTECLIEOREV", code);
    set(r, I, "NMINTECLIEOREV", name);
    set(r, I, "IDTPINTECLOREV", "G");
    set(r, I, "DTNASCINCLOREV", Value(*klv::data::DateTime::parse("1985-07-09T00:00:00")));
    set(r, I, "CDCLIENTE", client);
    return r;
}

Row withBudget(Row r, const char* const (&k)[3])
{
    set(r, I, "CDFILIAL", k[0]);
    set(r, I, "NRORCAEVENTO", k[1]);
    set(r, I, "NRSEQORCAEVE", k[2]);
    return r;
}

TEST_P(SubmitTest, InsertUpdateDeleteRoundTrip)
{
    // Insert: the address and two interlocutors that take the budget keys from it.
    const Row address = newAddress("F", "11144477735");
    const Row ana = newInterlocutor("01", "Ana Beatriz Gonçalves", "F11144477735");
    const Row bruno = newInterlocutor("02", "Bruno Siqueira", "F11144477735");
    const json::value insAddress = changes(A, {insertOf(address)});
    const json::value insInter = changes(I, {insertOf(ana), insertOf(bruno)});
    auto r = submit(insAddress, insInter);
    expectApplied(r, 3, 0, 0, 0);
    EXPECT_EQ(r.params, (json::array{insAddress, insInter})) << "arguments come back unchanged";

    auto [addr, inter] = endeClie(budgetWithoutAddress);
    ASSERT_EQ(addr.rows.size(), 1u);
    EXPECT_EQ(addr.rows[0], address);
    ASSERT_EQ(inter.rows.size(), 2u);
    EXPECT_EQ(inter.rows[0], withBudget(ana, budgetWithoutAddress));
    EXPECT_EQ(inter.rows[1], withBudget(bruno, budgetWithoutAddress));

    // Sent again (as after a reply that never arrived): harmless.
    expectApplied(submit(insAddress, insInter), 0, 0, 0, 3);

    // Update: the address line and an interlocutor's name.
    Row address2 = addr.rows[0];
    set(address2, A, "DSENDECLIORE", "Rua XV de Novembro, 800");
    Row bruno2 = inter.rows[1];
    set(bruno2, I, "NMINTECLIEOREV", "Bruno Siqueira Lopes");
    const json::value upd = changes(I, {updateOf(inter.rows[1], bruno2)});
    expectApplied(submit(changes(A, {updateOf(addr.rows[0], address2)}), upd), 0, 2, 0, 0);
    expectApplied(submit(nullptr, upd), 0, 0, 0, 1);
    std::tie(addr, inter) = endeClie(budgetWithoutAddress);
    EXPECT_EQ(addr.rows.at(0), address2);
    EXPECT_EQ(inter.rows.at(1), bruno2);

    // Delete: Ana goes; deleting her again is no error.
    const json::value del = changes(I, {deleteOf(inter.rows[0])});
    expectApplied(submit(nullptr, del), 0, 0, 1, 0);
    expectApplied(submit(nullptr, del), 0, 0, 0, 1);
    std::tie(addr, inter) = endeClie(budgetWithoutAddress);
    ASSERT_EQ(inter.rows.size(), 1u);
    EXPECT_EQ(inter.rows[0], bruno2);
}

// A call that names its budget after the two change sets: an interlocutor inserted without the
// keys, with no address change beside it, is stored under that budget (sent again, nothing to
// do); a change of another budget in such a call is refused and nothing of the call is kept.
TEST_P(SubmitTest, TheBudgetACallNamesIsTheOneItWrites)
{
    const Row carla = newInterlocutor("03", "Carla Mendes", "F52998224725");
    const json::value added = changes(I, {insertOf(carla)});
    auto named = [&](const json::value& inter, const char* const(&budget)[3]) {
        return call("SetCliente", json::array{nullptr, inter, budget[0], budget[1], budget[2]});
    };
    const auto unnamed = submit(nullptr, added);
    ASSERT_FALSE(unnamed.ok);
    EXPECT_NE(unnamed.error.message.find("sem as chaves do orçamento"), std::string::npos) << unnamed.error.message;

    expectApplied(named(added, budgetWithAddress), 1, 0, 0, 0);
    expectApplied(named(added, budgetWithAddress), 0, 0, 0, 1);
    const auto [addr, inter] = endeClie(budgetWithAddress);
    ASSERT_EQ(inter.rows.size(), 3u);
    EXPECT_EQ(inter.rows[2], withBudget(carla, budgetWithAddress));

    const Snapshot before = snapshot();
    const json::value otherBudget =
        changes(I, {insertOf(newInterlocutor("04", "Davi", "F52998224725")),
                    insertOf(withBudget(newInterlocutor("01", "Eva", ""), budgetWithTwenty))});
    const auto refused = named(otherBudget, budgetWithAddress);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.error.code, -32602);
    EXPECT_NE(refused.error.message.find("Alteração 2 do interlocutor: o registro é de outro orçamento"),
              std::string::npos)
        << refused.error.message;
    EXPECT_EQ(snapshot(), before);

    for (const json::array& bad :
         {json::array{nullptr, nullptr, "0001"}, json::array{nullptr, nullptr, "0001", "", "01"},
          json::array{nullptr, nullptr, "0001", 12345, "01"}}) {
        const auto r = call("SetCliente", bad);
        ASSERT_FALSE(r.ok) << json::serialize(bad);
        EXPECT_EQ(r.error.code, -32602) << r.error.message;
    }
}

TEST_P(SubmitTest, ClientRegisterFollowsTheSubmission)
{
    const Row address = newAddress("F", "11144477735");
    auto r =
        submit(changes(A, {insertOf(address)}), changes(I, {insertOf(newInterlocutor("01", "Ana", "F11144477735")),
                                                            insertOf(newInterlocutor("02", "Bruno", "F11144477735"))}));
    ASSERT_TRUE(r.ok) << r.error.message;
    using V = std::optional<std::string>;
    const auto client =
        query("SELECT IDTPIJURCLIE, NRINSJURCLIE, NMRAZSOCCLIE, NMFANTCLIE FROM CLIENTE WHERE CDCLIENTE = ?",
              {std::string("F11144477735")});
    ASSERT_EQ(client.size(), 1u);
    EXPECT_EQ(client[0],
              (klv::appserver::SqlRow{V("F"), V("11144477735"), V("José Antônio Ferreira"), V("Zé Ferreira")}));
    // The number-and-type look-up of the inscription check now finds it.
    EXPECT_EQ(query("SELECT NRINSJURCLIE FROM CLIENTE WHERE (NRINSJURCLIE = ?) AND (IDTPIJURCLIE = ?)",
                    {std::string("11144477735"), std::string("F")})
                  .size(),
              1u);
    const auto ende = query("SELECT DSENDECLIORE, CDPAIS, SGESTADO, CDMUNICIPIO FROM ENDECLIE WHERE CDCLIENTE = ?",
                            {std::string("F11144477735")});
    ASSERT_EQ(ende.size(), 1u);
    EXPECT_EQ(ende[0], (klv::appserver::SqlRow{V("Rua XV de Novembro, 700"), V("0055"), V("PR"), V("0001")}));
    const auto inte = query("SELECT CDINTECLIE, NMINTECLIEOREV FROM INTECLIE WHERE CDCLIENTE = ? ORDER BY CDINTECLIE",
                            {std::string("F11144477735")});
    EXPECT_EQ(inte, (std::vector<klv::appserver::SqlRow>{{V("01"), V("Ana")}, {V("02"), V("Bruno")}}));

    // Deleting an interlocutor of the budget removes it from the client's register too.
    auto [addr, inter] = endeClie(budgetWithoutAddress);
    ASSERT_TRUE(submit(nullptr, changes(I, {deleteOf(inter.rows.at(0))})).ok);
    EXPECT_EQ(query("SELECT CDINTECLIE FROM INTECLIE WHERE CDCLIENTE = ?", {std::string("F11144477735")}).size(), 1u);
}

TEST_P(SubmitTest, ClientCodeIsCutTo21Characters)
{
    const char* number = "123456789012345678901";  // 21 characters; with the type letter, 22
    ASSERT_TRUE(submit(changes(A, {insertOf(newAddress("O", number))}), nullptr).ok);
    const auto rows = query("SELECT CDCLIENTE, NRINSJURCLIE FROM CLIENTE WHERE IDTPIJURCLIE = ?", {std::string("O")});
    bool found = false;
    for (const auto& row : rows)
        if (row[1] == std::optional<std::string>(number)) {
            EXPECT_EQ(row[0], std::optional<std::string>("O12345678901234567890"));
            found = true;
        }
    EXPECT_TRUE(found);
}

TEST_P(SubmitTest, AlphanumericCnpjIsStoredAsSent)
{
    ASSERT_TRUE(submit(changes(A, {insertOf(newAddress("J", "AB12CD34EF5602"))}), nullptr).ok);
    using V = std::optional<std::string>;
    EXPECT_EQ(query("SELECT CDCLIENTE, IDTPIJURCLIE, NRINSJURCLIE FROM CLIENTE WHERE CDCLIENTE = ?",
                    {std::string("JAB12CD34EF5602")}),
              (std::vector<klv::appserver::SqlRow>{{V("JAB12CD34EF5602"), V("J"), V("AB12CD34EF5602")}}));
}

TEST_P(SubmitTest, BothArgumentsNullChangeNothing)
{
    const Snapshot before = snapshot();
    const auto r = submit(nullptr, nullptr);
    expectApplied(r, 0, 0, 0, 0);
    EXPECT_EQ(r.params, (json::array{nullptr, nullptr}));
    EXPECT_EQ(snapshot(), before);
}

TEST_P(SubmitTest, ConflictWithAnotherOperatorAppliesNothing)
{
    const auto [addr, inter] = endeClie(budgetWithAddress);
    const Row joao = inter.rows.at(0);
    // Operator B renames João first.
    Row byB = joao;
    set(byB, I, "NMINTECLIEOREV", "João Pedro Souza");
    ASSERT_TRUE(submit(nullptr, changes(I, {updateOf(joao, byB)})).ok);
    const Snapshot before = snapshot();

    // Operator A still holds the old João; with him go an address edit and a new interlocutor.
    Row byA = joao;
    set(byA, I, "NMINTECLIEOREV", "João Souza Neto");
    Row address2 = addr.rows.at(0);
    set(address2, A, "DSCOENDCLORE", "Apto. 53");
    const Row extra = withBudget(newInterlocutor("03", "Carla", "F52998224725"), budgetWithAddress);
    struct Case {
        const char* name;
        klv::data::Change stale;
    };
    for (const Case& c : {Case{"stale update", updateOf(joao, byA)}, Case{"stale delete", deleteOf(joao)}}) {
        SCOPED_TRACE(c.name);
        const auto r = submit(changes(A, {updateOf(addr.rows[0], address2)}), changes(I, {insertOf(extra), c.stale}));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.code, -32001);
        EXPECT_EQ(r.error.message, "Registro alterado por outro usuário.");
        EXPECT_EQ(snapshot(), before);
    }
    // An insert whose code another operator took meanwhile is a conflict too.
    const Row other = withBudget(newInterlocutor("02", "Outra pessoa", "F52998224725"), budgetWithAddress);
    const auto r = submit(nullptr, changes(I, {insertOf(other)}));
    EXPECT_EQ(r.error.code, -32001);
    EXPECT_EQ(snapshot(), before);
}

// Another writer's insert of interlocutor code 03 on the budget with an address, left
// uncommitted on a connection of its own; the caller commits it.
struct OtherWriter {
    std::unique_ptr<klv::appserver::Database> db;
    std::unique_ptr<klv::appserver::Connection> connection;
    klv::appserver::Connection* operator->() const { return connection.get(); }
};
OtherWriter uncommittedInsertOfCode03(const std::string& database)
{
    OtherWriter w{klv::appserver::Database::fromAddress(database), nullptr};
    w.connection = w.db->open();
    auto& other = w.connection;
    other->begin(true);
    Row theirs = withBudget(newInterlocutor("03", "Pessoa de outro operador", "F52998224725"), budgetWithAddress);
    std::vector<klv::appserver::SqlValue> values;
    for (std::size_t i = 0; i < theirs.size(); ++i)
        values.push_back(theirs[i].isNull() ? std::nullopt
                                            : std::optional<std::string>(theirs[i].isDateTime() ? "1985-07-09 00:00:00"
                                                                                                : theirs[i].text()));
    std::string cols, marks;
    for (const auto& f : I) {
        cols += (cols.empty() ? "" : ", ") + f.name;
        marks += marks.empty() ? "?" : ", ?";
    }
    other->execute("INSERT INTO INTECLIEOREV (" + cols + ") VALUES (" + marks + ")", values);
    return w;
}

void SubmitTest::expectTheirCode03AloneKeptAmong(const std::vector<const char*>& codes, int conflicting)
{
    auto other = uncommittedInsertOfCode03(server->database());
    std::vector<klv::data::Change> inserts;
    for (const char* code : codes)
        inserts.push_back(insertOf(withBudget(newInterlocutor(code, "Carla", "F52998224725"), budgetWithAddress)));
    klv::data::rpc::Reply reply;
    std::thread call([&] { reply = submit(nullptr, changes(I, inserts)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the call reach the database
    other->commit();
    call.join();
    EXPECT_EQ(reply.error.code, -32001) << reply.error.message;
    ASSERT_TRUE(reply.error.data.is_object());
    EXPECT_EQ(reply.error.data.as_object().at("change"), conflicting);
    const auto inter = endeClie(budgetWithAddress).second;
    ASSERT_EQ(inter.rows.size(), 3u);
    EXPECT_EQ(get(inter.rows[2], I, "NMINTECLIEOREV"), Value("Pessoa de outro operador"));
}

TEST_P(SubmitTest, SameCodeStoredMeanwhileByAnotherServerIsAConflict)
{
    // Another writer holds an uncommitted insert of code 03 while our call inserts 03 too;
    // whichever order the database lets them in, ours ends as a conflict with nothing applied.
    auto other = uncommittedInsertOfCode03(server->database());

    const Row ours = withBudget(newInterlocutor("03", "Carla", "F52998224725"), budgetWithAddress);
    klv::data::rpc::Reply reply;
    std::thread call([&] { reply = submit(nullptr, changes(I, {insertOf(ours)})); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the call reach the database
    other->commit();
    call.join();
    EXPECT_EQ(reply.error.code, -32001) << reply.error.message;
    const auto inter = endeClie(budgetWithAddress).second;
    ASSERT_EQ(inter.rows.size(), 3u);
    EXPECT_EQ(get(inter.rows[2], I, "NMINTECLIEOREV"), Value("Pessoa de outro operador"));
}

TEST_P(SubmitTest, SameCodeStoredMeanwhileByAnotherServerAmongSeveralInserts)
{
    // The same race when 03 is the third of three inserts, which go out together: the conflict
    // names that change, and the two inserts before it are not kept.
    expectTheirCode03AloneKeptAmong({"05", "06", "03"}, 3);
}

TEST_P(SubmitTest, SameCodeStoredMeanwhileByAnotherServerInTheMiddleOfSeveralInserts)
{
    // The same race with 03 the second of four inserts, which go out as one statement: the
    // conflict still names that change, and none of the four is kept.
    expectTheirCode03AloneKeptAmong({"05", "03", "06", "07"}, 2);
}

TEST_P(SubmitTest, SameCodeStoredMeanwhileByAnotherServerAmongManyInserts)
{
    // The same race with 03 the ninth of twelve inserts, which go out together in one piece:
    // the conflict still names that change, and none of the twelve is kept.
    expectTheirCode03AloneKeptAmong({"05", "06", "07", "08", "09", "10", "11", "12", "03", "13", "14", "15"}, 9);
}

TEST_P(SubmitTest, TheScreensOwnEarlierWritesAreNoConflict)
{
    // The screen writes the client code onto every interlocutor at a submission and keeps the
    // interlocutors' change log; its next submission sends the old values loaded before.
    const auto [addr, inter] = endeClie(budgetWithTwenty);
    Row first = inter.rows.at(0);
    Row second = inter.rows.at(1);
    Row coded1 = first, coded2 = second;
    set(coded1, I, "CDCLIENTE", "J11222333000199");
    set(coded2, I, "CDCLIENTE", "J11222333000199");
    ASSERT_TRUE(submit(nullptr, changes(I, {updateOf(first, coded1), updateOf(second, coded2)})).ok);
    Row renamed = coded1;
    set(renamed, I, "NMINTECLIEOREV", "Ricardo Almeida Filho");
    expectApplied(submit(nullptr, changes(I, {updateOf(first, renamed), deleteOf(second)})), 0, 1, 1, 0);
    const auto after = endeClie(budgetWithTwenty).second;
    ASSERT_EQ(after.rows.size(), 19u);
    EXPECT_EQ(after.rows[0], renamed);
}

TEST_P(SubmitTest, RenumberedCodesApplyInAnyOrderAndAgain)
{
    // The first interlocutor is deleted and the next two move up, the later one listed first.
    const auto inter = endeClie(budgetWithTwenty).second;
    Row second = inter.rows.at(1), third = inter.rows.at(2);
    Row secondUp = second, thirdUp = third;
    set(secondUp, I, "CDINTECLIEOREV", "01");
    set(thirdUp, I, "CDINTECLIEOREV", "02");
    const json::value call =
        changes(I, {updateOf(third, thirdUp), updateOf(second, secondUp), deleteOf(inter.rows[0])});
    expectApplied(submit(nullptr, call), 0, 2, 1, 0);
    auto after = endeClie(budgetWithTwenty).second;
    ASSERT_EQ(after.rows.size(), 19u);
    EXPECT_EQ(after.rows[0], secondUp);
    EXPECT_EQ(after.rows[1], thirdUp);
    EXPECT_EQ(after.rows[2], inter.rows[3]);
    // Sent again: each change finds its work done.
    expectApplied(submit(nullptr, call), 0, 0, 0, 3);
    EXPECT_EQ(endeClie(budgetWithTwenty).second, after);
}

TEST_P(SubmitTest, FailureInTheMiddleRollsBackEverything)
{
    const auto [addr, inter] = endeClie(budgetWithAddress);
    Row address2 = addr.rows.at(0);
    set(address2, A, "DSENDECLIORE", "Rua Augusta, 1500");
    Row renamed = inter.rows.at(0);
    set(renamed, I, "NMINTECLIEOREV", "João Souza");
    set(renamed, I, "DSCARGINCLOREV", "Padrinho");
    const Row fine = withBudget(newInterlocutor("03", "Carla", "F52998224725"), budgetWithAddress);
    Row tooLong = withBudget(newInterlocutor("04", "", "F52998224725"), budgetWithAddress);
    set(tooLong, I, "NMINTECLIEOREV", std::string(51, 'x').c_str());
    Row renumbered = inter.rows.at(1);
    set(renumbered, I, "CDINTECLIEOREV", "01");  // João still holds 01
    Row blankKey = inter.rows.at(1);
    set(blankKey, I, "CDINTECLIEOREV", "");

    struct Case {
        const char* name;
        klv::data::Change failing;
        int code;
    };
    const Case cases[] = {
        {"value beyond its width", insertOf(tooLong), -32602},
        {"primary key taken", updateOf(inter.rows.at(1), renumbered), -32000},
        {"identifying column blank", updateOf(inter.rows.at(1), blankKey), -32602},
    };
    const Snapshot before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = submit(changes(A, {updateOf(addr.rows[0], address2)}),
                              changes(I, {insertOf(fine), updateOf(inter.rows.at(0), renamed), c.failing}));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.code, c.code) << r.error.message;
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_TRUE(call("GetEndeClie", keys(budgetWithAddress)).ok) << "no transaction left open";
    EXPECT_TRUE(submit(changes(A, {updateOf(addr.rows[0], address2)}), nullptr).ok);
}

TEST_P(SubmitTest, WidthsCountCharactersNotBytes)
{
    const auto [addr, inter] = endeClie(budgetWithAddress);
    Row accented = inter.rows.at(0);
    std::string fifty;
    for (int i = 0; i < 50; ++i)
        fifty += "ã";  // 100 bytes
    set(accented, I, "NMINTECLIEOREV", fifty.c_str());
    ASSERT_TRUE(submit(nullptr, changes(I, {updateOf(inter.rows[0], accented)})).ok);
    EXPECT_EQ(endeClie(budgetWithAddress).second.rows.at(0), accented);
    Row longer = accented;
    set(longer, I, "NMINTECLIEOREV", (fifty + "ã").c_str());
    const auto r = submit(nullptr, changes(I, {updateOf(accented, longer)}));
    EXPECT_EQ(r.error.code, -32602);
    EXPECT_NE(r.error.message.find("NMINTECLIEOREV"), std::string::npos) << r.error.message;
}

TEST_P(SubmitTest, TwoServersOnOneDatabaseGiveTheSameAnswers)
{
    auto second = AppServerProcess::startOn(server->database(), {.seedDemo = false});
    auto readBoth = [&](const char* const(&k)[3]) {
        auto a = klv::testsupport::rpcCall(server->port(), "GetEndeClie", keys(k));
        auto b = klv::testsupport::rpcCall(second->port(), "GetEndeClie", keys(k));
        EXPECT_TRUE(a.ok && b.ok);
        EXPECT_EQ(a.value, b.value);
        return a.value;
    };
    readBoth(budgetWithTwenty);
    // A write through one is seen through the other at once: neither keeps state of its own.
    ASSERT_TRUE(submit(changes(A, {insertOf(newAddress("F", "11144477735"))}), nullptr).ok);
    const json::value v = readBoth(budgetWithoutAddress);
    EXPECT_EQ(v.at(0).at("rows").as_array().size(), 1u);
    const auto [addr, inter] = endeClie(budgetWithoutAddress);
    const auto del = klv::testsupport::rpcCall(second->port(), "SetCliente",
                                               json::array{changes(A, {deleteOf(addr.rows.at(0))}), nullptr});
    ASSERT_TRUE(del.ok) << del.error.message;
    EXPECT_TRUE(readBoth(budgetWithoutAddress).at(0).at("rows").as_array().empty());
}

}  // namespace
}  // namespace klv::servertest
