// The audit trail: one row per changed row, written with the change, exact for an insert, an
// update and a delete of an address and of an interlocutor; read back newest first by `audit`,
// filtered, purged; and `client-data`, everything stored about one client.

#include "Fixture.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
const klv::data::Fields& A = layouts::endeNovoClie();
const klv::data::Fields& I = layouts::inteclieOrev();

// {"COLUMN": [old, new]} for every column the change gives a value to or takes one from.
json::object columnChanges(const klv::data::Fields& layout, const Row& before, const Row& after)
{
    // Writes a value the way the trail is expected to show it: null stays a JSON null, a date-time
    // is reformatted, and the rest goes by its text.
    auto text = [](const Value& v) -> json::value {
        if (v.isNull())
            return nullptr;
        if (v.isDateTime()) {
            std::string iso = v.dateTime().toIso();
            // Index 10 is the character after the ten of "YYYY-MM-DD", so 1985-07-09T00:00:00 is
            // expected as "1985-07-09 00:00:00".
            iso[10] = ' ';
            return json::value(iso);
        }
        return json::value(v.text());
    };
    json::object o;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        // An empty Row stands for no row at all. An insert passes {} as before, so each old value
        // is null; a delete passes {} as after, so each new value is null.
        const json::value was = before.empty() ? json::value(nullptr) : text(before[i]);
        const json::value is = after.empty() ? json::value(nullptr) : text(after[i]);
        const bool blankWas = was.is_null() || was == json::value("");
        const bool blankIs = is.is_null() || is == json::value("");
        // Null and "" count as the same blank here, so an insert lists no column whose value is
        // "". A column that goes from a text to "" is still listed, with "" as its new value.
        if (was != is && !(blankWas && blankIs))
            o[layout[i].name] = json::array{was, is};
    }
    return o;
}

// Makes its calls as a named operator, because each record is checked for who made the change. The
// tests write through submit, read rows back through stored, and read the trail through the
// server's own command line.
class AuditTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        // A skip in the base SetUp only returns from that function, so it has to be checked here
        // before the server is used.
        if (IsSkipped())
            return;
        // submit and stored send this key, and the name given here is the one expectEntry demands
        // in every record.
        key_ = server->addOperator("maria");
        // The servers read the operators again within 2 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Calls without a key until the answer is no longer 200, which shows that the server has
        // taken in the new operator. Without this wait, a test could send key_ before the server
        // knows it.
        while (klv::testsupport::httpRequest(port(), "POST", std::string("/rpc/") + klv::testsupport::endeClieOre,
                                             R"({"jsonrpc":"2.0","id":1,"method":"GetParamOrcaEven","params":[]})")
                   .status == 200) {
            // Ends the wait with a failure after 10 s, so a server that never takes in the
            // operator cannot hang the suite.
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The two packets are positional, address first. A test that changes just one table passes
    // nullptr for the other. The reply comes back unchecked so that a test can also expect a
    // refusal.
    klv::data::rpc::Reply submit(json::value address, json::value inter) const
    {
        return klv::testsupport::rpcCall(port(), "SetCliente", json::array{std::move(address), std::move(inter)},
                                         klv::testsupport::endeClieOre, key_);
    }

    // Reads one budget through the same call a client uses: packet 0 holds the address, packet 1
    // the interlocutors. A budget without an address gives an empty Row. The parameter is a
    // reference to an array of exactly three, so a key with a part missing does not compile.
    std::pair<Row, std::vector<Row>> stored(const char* const (&k)[3]) const
    {
        const auto r = klv::testsupport::rpcCall(port(), "GetEndeClie", keys(k), klv::testsupport::endeClieOre, key_);
        // Throws because gtest's ASSERT macros work only in functions that return void; gtest
        // reports the exception as a failure of the test.
        if (!r.ok)
            throw std::runtime_error(r.error.message);
        const auto address = klv::data::dataPacketFromJson(r.value.as_array().at(0));
        const auto inter = klv::data::dataPacketFromJson(r.value.as_array().at(1));
        return {address.rows.empty() ? Row{} : address.rows.at(0), inter.rows};
    }

    // Wraps the filters into a full command: {"--operator", "maria"} runs as audit --operator
    // maria --json. Any exit code but 0 throws, with the server's log as the explanation, so
    // command lines meant to be refused go to runCommand directly.
    json::array audit(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "audit");
        args.push_back("--json");
        std::string out;
        if (server->runCommand(args, &out) != 0)
            throw std::runtime_error("audit falhou:\n" + server->log());
        return json::parse(out).as_array();
    }

    // Compares one record field by field. The operator and the loopback address are fixed, so it
    // suits only changes sent through submit. The changes are compared as a whole: a column too
    // many fails just as a missing one does.
    static void expectEntry(const json::value& entry, const char* table, const char* operation, const std::string& key,
                            const json::object& changes, const std::string& client)
    {
        const json::object& e = entry.as_object();
        EXPECT_EQ(e.at("table"), json::value(table));
        EXPECT_EQ(e.at("operation"), json::value(operation));
        EXPECT_EQ(e.at("key"), json::value(key));
        EXPECT_EQ(e.at("operator"), json::value("maria"));
        EXPECT_EQ(e.at("address"), json::value("127.0.0.1"));
        EXPECT_EQ(e.at("client"), json::value(client));
        EXPECT_EQ(e.at("changes"), json::value(changes)) << json::serialize(e.at("changes"));
        const std::string time(e.at("time").as_string());
        EXPECT_EQ(time.size(), 19u) << time;  // "YYYY-MM-DD HH:MM:SS", UTC
    }

    std::string key_;
};
KLV_SERVER_TEST_SUITE(AuditTest);

TEST_P(AuditTest, EachInsertUpdateAndDeleteOfAnAddressLeavesItsExactRow)
{
    // The type "F" and the number set below together form the client that the records must carry,
    // F39053344705.
    Row a = budgetRow(A, budgetWithoutAddress);
    set(a, A, "IDTPINJUORCA", "F");
    set(a, A, "NRINSJURORCA", "39053344705");
    set(a, A, "NMRAZSOCCLIE", "Gervásio Quintanilha");
    set(a, A, "DSENDECLIORE", "Rua XV de Novembro, 700");
    const std::string budgetKey = "0001/0000012346/01";
    const std::vector<std::string> byBudget = {"--budget", "0001,0000012346,01"};

    ASSERT_TRUE(submit(changes(A, {insertOf(a)}), nullptr).ok);
    // Sent again: nothing changes, nothing is recorded.
    ASSERT_TRUE(submit(changes(A, {insertOf(a)}), nullptr).ok);
    // The old side of an update has to match what is stored, so it is read back instead of reusing
    // the row that was sent.
    const Row inserted = stored(budgetWithoutAddress).first;
    Row renamed = inserted;
    set(renamed, A, "NMRAZSOCCLIE", "Gervásio Q. Prudente");
    set(renamed, A, "DSENDECLIORE", "");
    ASSERT_TRUE(submit(changes(A, {updateOf(inserted, renamed)}), nullptr).ok);
    // Sent again it is no change; from a stale copy it is a conflict; neither leaves a record.
    ASSERT_TRUE(submit(changes(A, {updateOf(inserted, renamed)}), nullptr).ok);
    // The stored row is now the renamed one. This update's old side says "Outro Nome" and its new
    // side has the first name, so the stored row matches neither and the call can't pass for a
    // repeat.
    Row stale = inserted;
    set(stale, A, "NMRAZSOCCLIE", "Outro Nome");
    EXPECT_EQ(submit(changes(A, {updateOf(stale, inserted)}), nullptr).error.code, klv::data::rpc::Conflict);
    const Row updated = stored(budgetWithoutAddress).first;
    ASSERT_TRUE(submit(changes(A, {deleteOf(updated)}), nullptr).ok);

    const json::array entries = audit(byBudget);
    // Six submissions were made, but only the first insert, the first update and the delete
    // changed a row.
    ASSERT_EQ(entries.size(), 3u) << json::serialize(entries);
    // Newest first.
    expectEntry(entries[0], "ENDECLIEORCA", "exclusão", budgetKey, columnChanges(A, updated, {}), "F39053344705");
    // Only the two edited columns may appear. The cleared street shows "" as its new value, not
    // null.
    expectEntry(entries[1], "ENDECLIEORCA", "alteração", budgetKey,
                json::object{{"NMRAZSOCCLIE", json::array{"Gervásio Quintanilha", "Gervásio Q. Prudente"}},
                             {"DSENDECLIORE", json::array{"Rua XV de Novembro, 700", ""}}},
                "F39053344705");
    expectEntry(entries[2], "ENDECLIEORCA", "inclusão", budgetKey, columnChanges(A, {}, a), "F39053344705");
    // With no filter the count is still three, so the rows the fixture started with have left no
    // records of their own.
    const json::array all = audit({});
    ASSERT_EQ(all.size(), 3u);
    // The budget is given as three separate parts here, while the key joins the same parts with
    // slashes.
    EXPECT_EQ(all[0].as_object().at("budget"), (json::array{"0001", "0000012346", "01"}));
}

TEST_P(AuditTest, EachInsertUpdateAndDeleteOfAnInterlocutorLeavesItsExactRow)
{
    const auto [address, before] = stored(budgetWithAddress);
    // A client is the person type followed by the number, as in "F" and "39053344705" giving
    // F39053344705.
    const std::string client = get(address, A, "IDTPINJUORCA").asText() + get(address, A, "NRINSJURORCA").asText();
    Row r = budgetRow(I, budgetWithAddress);
    set(r, I, "CDINTECLIEOREV", "77");
    set(r, I, "NMINTECLIEOREV", "Rosalina Prudente");
    set(r, I, "IDTPINTECLOREV", "F");
    set(r, I, "NRTEL1INCLOREV", "41988776655");
    set(r, I, "DTNASCINCLOREV", Value(*klv::data::DateTime::parse("1985-07-09T00:00:00")));
    set(r, I, "CDCLIENTE", client.c_str());
    ASSERT_TRUE(submit(nullptr, changes(I, {insertOf(r)})).ok);
    // The row as sent serves as the old side, with no read in between, so the update succeeds only
    // if the server finds it equal to what it stored.
    Row renamed = r;
    set(renamed, I, "NMINTECLIEOREV", "Rosalina P. Souza");
    ASSERT_TRUE(submit(nullptr, changes(I, {updateOf(r, renamed)})).ok);
    ASSERT_TRUE(submit(nullptr, changes(I, {deleteOf(renamed)})).ok);
    ASSERT_TRUE(submit(nullptr, changes(I, {deleteOf(renamed)})).ok);  // already gone: no record

    // An interlocutor's key is the three budget parts plus its code, here 77, where an address has
    // the budget parts alone.
    const std::string key = "0001/0000012345/01/77";
    const json::array entries = audit({"--budget", "0001,0000012345,01"});
    ASSERT_EQ(entries.size(), 3u) << json::serialize(entries);
    expectEntry(entries[0], "INTECLIEOREV", "exclusão", key, columnChanges(I, renamed, {}), client);
    expectEntry(entries[1], "INTECLIEOREV", "alteração", key,
                json::object{{"NMINTECLIEOREV", json::array{"Rosalina Prudente", "Rosalina P. Souza"}}}, client);
    expectEntry(entries[2], "INTECLIEOREV", "inclusão", key, columnChanges(I, {}, r), client);
    // The insert and the delete cancel out, so the budget is back to the number of interlocutors
    // it began with.
    EXPECT_EQ(stored(budgetWithAddress).second.size(), before.size());
}

TEST_P(AuditTest, ACallOfManyRowsLeavesOneExactRowForEachInTheOrderWritten)
{
    const auto [address, before] = stored(budgetWithAddress);
    const std::string client = get(address, A, "IDTPINJUORCA").asText() + get(address, A, "NRINSJURORCA").asText();
    std::vector<Row> rows;
    // Codes run from 60 to 80 and each name carries its index, so two rows swapped in the trail
    // would be noticed.
    for (int i = 0; i < 21; ++i) {
        Row r = budgetRow(I, budgetWithAddress);
        set(r, I, "CDINTECLIEOREV", std::to_string(60 + i).c_str());
        set(r, I, "NMINTECLIEOREV", ("Interlocutor " + std::to_string(i)).c_str());
        set(r, I, "IDTPINTECLOREV", "F");
        set(r, I, "CDCLIENTE", client.c_str());
        rows.push_back(r);
    }
    std::vector<klv::data::Change> all;
    for (const Row& r : rows)
        all.push_back(insertOf(r));
    // All the inserts travel in one packet of one call; sending them one by one would not test the
    // order within a call.
    ASSERT_TRUE(submit(nullptr, changes(I, all)).ok);

    const json::array entries = audit({"--budget", "0001,0000012345,01"});
    ASSERT_EQ(entries.size(), rows.size()) << json::serialize(entries);
    // Newest first means the last row written leads: rows[0], code 60, is matched with
    // entries[20], and rows[20], code 80, with entries[0].
    for (std::size_t i = 0; i < rows.size(); ++i)
        expectEntry(entries[rows.size() - 1 - i], "INTECLIEOREV", "inclusão",
                    "0001/0000012345/01/" + std::to_string(60 + i), columnChanges(I, {}, rows[i]), client);
}

TEST_P(AuditTest, ACallOfManyRowsKeepsEveryCharacterOfItsValuesInTheRowsAndInTheTrail)
{
    // Texts that a bulk way of writing rows could take for its own marks: backslashes, tabs,
    // line ends, what reads as a null or as the end of the data, quotes, empty texts, letters
    // beyond ASCII.
    const char* names[] = {
        "Barra \\ invertida",           "Com\ttabulação", "Duas\nlinhas", "Retorno\rde carro",    "\\N",   "\\.", "",
        "Aspas \"duplas\" e 'simples'", "Ação, maçã e 😀", "\\\t\n\r\\",   " espaços nas pontas ", "Último"};
    const auto [address, before] = stored(budgetWithAddress);
    const std::string client = get(address, A, "IDTPINJUORCA").asText() + get(address, A, "NRINSJURORCA").asText();
    std::vector<Row> rows;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        Row r = budgetRow(I, budgetWithAddress);
        set(r, I, "CDINTECLIEOREV", std::to_string(70 + i).c_str());
        set(r, I, "NMINTECLIEOREV", names[i]);
        set(r, I, "DSCARGINCLOREV", names[std::size(names) - 1 - i]);
        set(r, I, "IDTPINTECLOREV", "F");
        set(r, I, "DSEMAILICLOREV", "");
        set(r, I, "DTNASCINCLOREV", Value(*klv::data::DateTime::parse("1985-07-09T13:45:10")));
        set(r, I, "CDCLIENTE", client.c_str());
        rows.push_back(r);
    }
    std::vector<klv::data::Change> all;
    for (const Row& r : rows)
        all.push_back(insertOf(r));
    ASSERT_TRUE(submit(nullptr, changes(I, all)).ok);

    const std::vector<Row> after = stored(budgetWithAddress).second;
    ASSERT_EQ(after.size(), before.size() + rows.size());
    for (const Row& sent : rows) {
        // Rows are matched by code, so the check doesn't depend on the order in which the server
        // returns them.
        const auto found = std::find_if(after.begin(), after.end(), [&](const Row& r) {
            return get(r, I, "CDINTECLIEOREV") == get(sent, I, "CDINTECLIEOREV");
        });
        ASSERT_NE(found, after.end());
        // Goes through all columns, including those this test never sets, and names the one that
        // differs.
        for (std::size_t c = 0; c < I.size(); ++c)
            EXPECT_EQ((*found)[c], sent[c]) << I[c].name << " of " << get(sent, I, "CDINTECLIEOREV").asText();
    }
    const json::array entries = audit({"--budget", "0001,0000012345,01"});
    ASSERT_EQ(entries.size(), rows.size()) << json::serialize(entries);
    // Blank texts leave no trace in the trail: for code 76, whose name is "", columnChanges
    // expects no NMINTECLIEOREV.
    for (std::size_t i = 0; i < rows.size(); ++i)
        expectEntry(entries[rows.size() - 1 - i], "INTECLIEOREV", "inclusão",
                    "0001/0000012345/01/" + std::to_string(70 + i), columnChanges(I, {}, rows[i]), client);
}

TEST_P(AuditTest, FiltersPurgeAndEverythingAboutOneClient)
{
    // A single update is the only change in this test, so a filter that matches must give 1 and
    // one that doesn't must give 0.
    const auto [address, inter] = stored(budgetWithAddress);
    const std::string client = get(address, A, "IDTPINJUORCA").asText() + get(address, A, "NRINSJURORCA").asText();
    Row renamed = address;
    set(renamed, A, "NMFANTCLIE", "Outro Fantasia");
    ASSERT_TRUE(submit(changes(A, {updateOf(address, renamed)}), nullptr).ok);

    EXPECT_EQ(audit({"--client", client}).size(), 1u);
    EXPECT_EQ(audit({"--client", "J00000000000000"}).size(), 0u);
    EXPECT_EQ(audit({"--operator", "maria"}).size(), 1u);
    EXPECT_EQ(audit({"--operator", "joana"}).size(), 0u);
    EXPECT_EQ(audit({"--since", "2000-01-01"}).size(), 1u);
    EXPECT_EQ(audit({"--since", "2999-01-01 00:00:00"}).size(), 0u);
    // Exit code 2 marks arguments that can't be used: here a word in place of a date, and below a
    // budget with two of its three parts.
    EXPECT_EQ(server->runCommand({"audit", "--since", "ontem"}), 2);
    EXPECT_EQ(server->runCommand({"audit", "--budget", "0001,0000012345"}), 2);

    std::string out;
    ASSERT_EQ(server->runCommand({"client-data", client, "--json"}, &out), 0) << server->log();
    const json::object data = json::parse(out).as_object();
    EXPECT_EQ(data.at("cliente").as_array().size(), 1u) << out;
    // The update was sent for the budget's address, yet the client's own record must show the new
    // name too.
    EXPECT_EQ(data.at("cliente").as_array()[0].as_object().at("NMFANTCLIE"), json::value("Outro Fantasia"));
    EXPECT_EQ(data.at("endereços de orçamento").as_array().size(), 1u) << out;
    EXPECT_EQ(data.at("interlocutores do cliente").as_array().size(), inter.size()) << out;
    EXPECT_EQ(data.at("interlocutores de orçamento").as_array().size(), inter.size()) << out;
    EXPECT_EQ(data.at("auditoria").as_array().size(), 1u) << out;
    ASSERT_EQ(server->runCommand({"client-data", client}, &out), 0);
    EXPECT_NE(out.find("Outro Fantasia"), std::string::npos) << out;
    EXPECT_NE(out.find("alteração"), std::string::npos) << out;

    // The bound is tried on both sides of the record: a date before it removes nothing, a date
    // after it removes it. Both runs exit with 0, so finding nothing to purge is no error.
    EXPECT_EQ(server->runCommand({"audit-purge", "--before", "2000-01-01"}), 0);
    EXPECT_EQ(audit({}).size(), 1u);
    EXPECT_EQ(server->runCommand({"audit-purge", "--before", "2999-01-01"}), 0);
    EXPECT_EQ(audit({}).size(), 0u);
    // Without --before the purge is refused, so leaving out the date can't empty the trail.
    EXPECT_EQ(server->runCommand({"audit-purge"}), 2);
}

}  // namespace
}  // namespace klv::servertest
