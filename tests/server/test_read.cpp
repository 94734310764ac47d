// Reading: health, the two packets of GetEndeClie, the event-budget parameter.

#include "Fixture.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;

class ReadTest : public ServerTest {};
KLV_SERVER_TEST_SUITE(ReadTest);

TEST_P(ReadTest, HealthNamesVersionAndDatabase)
{
    const auto r = klv::testsupport::httpRequest(port(), "GET", "/health");
    ASSERT_EQ(r.status, 200);
    const json::object o = json::parse(r.body).as_object();
    EXPECT_EQ(o.at("database").as_string(), klv::testsupport::backendName(GetParam()));
    EXPECT_FALSE(o.at("version").as_string().empty());
    // Only SQLite keeps its data in a file the test can look for; with the other backend the path
    // must be empty.
    if (GetParam() == Backend::Sqlite)
        EXPECT_TRUE(std::filesystem::exists(server->sqlitePath())) << server->sqlitePath();
    else
        EXPECT_TRUE(server->sqlitePath().empty());
}

TEST_P(ReadTest, PacketsHaveTheScreensExactLayouts)
{
    const auto r = call("GetEndeClie", keys(budgetWithTwenty));
    ASSERT_TRUE(r.ok) << r.error.message;
    // The arguments come back as they went.
    EXPECT_EQ(r.params, keys(budgetWithTwenty));
    const json::array& packets = r.value.as_array();
    ASSERT_EQ(packets.size(), 2u);
    const auto address = klv::data::dataPacketFromJson(packets[0]);
    const auto inter = klv::data::dataPacketFromJson(packets[1]);
    // Names, order, types, widths, fixed marks and provider flags, column by column.
    EXPECT_EQ(address.fields, layouts::endeNovoClie());
    EXPECT_EQ(inter.fields, layouts::inteclieOrev());
    // The counts are written out so that the check does not rest on the layout tables alone: a
    // column lost from a table would still compare equal if the server lost it too.
    ASSERT_EQ(address.fields.size(), 31u);
    ASSERT_EQ(inter.fields.size(), 26u);
    // Checked on the raw JSON, where an empty list of flags and no "flags" member at all are
    // different things: the first column must have the former, column 23 the latter.
    EXPECT_EQ(packets[1].at("fields").at(0).as_object().at("flags"), json::array{});
    EXPECT_FALSE(packets[1].at("fields").at(23).as_object().contains("flags"));

    ASSERT_EQ(address.rows.size(), 1u);
    EXPECT_EQ(get(address.rows[0], address.fields, "NRINSJURORCA"), Value("11222333000181"));
    EXPECT_EQ(get(address.rows[0], address.fields, "NMMUNICIPIO"), Value("Rio de Janeiro"));
    ASSERT_EQ(inter.rows.size(), 20u);
    // Codes are two digits counted from 1, so row 0 must be "01", row 9 "10" and row 19 "20"; this
    // checks the order and that no code is skipped.
    for (std::size_t i = 0; i < inter.rows.size(); ++i) {
        char code[24];
        std::snprintf(code, sizeof code, "%02zu", i + 1);
        EXPECT_EQ(get(inter.rows[i], inter.fields, "CDINTECLIEOREV"), Value(code)) << "ordered by code";
        EXPECT_TRUE(get(inter.rows[i], inter.fields, "DTNASCINCLOREV").isDateTime());
    }
}

// Each interlocutor carries its budget's three keys as they are stored, and the address the same.
TEST_P(ReadTest, EveryRowCarriesItsBudgetsKeys)
{
    const auto r = call("GetEndeClie", keys(budgetWithTwenty));
    ASSERT_TRUE(r.ok) << r.error.message;
    const json::array& packets = r.value.as_array();
    ASSERT_EQ(packets.size(), 2u);
    const char* const names[] = {"CDFILIAL", "NRORCAEVENTO", "NRSEQORCAEVE"};
    // Counts the rows actually visited, since the loops would pass without checking anything if
    // the packets were empty. One address and twenty interlocutors make 21.
    std::size_t rows = 0;
    for (const json::value& packet : packets) {
        const auto p = klv::data::dataPacketFromJson(packet);
        for (const Row& row : p.rows) {
            ++rows;
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_EQ(get(row, p.fields, names[k]), Value(budgetWithTwenty[k])) << names[k];
        }
    }
    EXPECT_EQ(rows, 21u);
}

TEST_P(ReadTest, StoredDateTimesTravelAsStoredAndABrokenOneIsAFailure)
{
    // The test writes through a connection of its own, behind the server's back, to store values
    // that a normal submission might not let through.
    auto db = klv::appserver::Database::fromAddress(server->database());
    auto c = db->open();
    const std::string update = "UPDATE INTECLIEOREV SET DTNASCINCLOREV = ? WHERE NRORCAEVENTO = ?";
    c->execute(update, {std::string("1985-07-09 13:04:59"), std::string(budgetWithTwenty[1])});
    const auto inter = endeClie(budgetWithTwenty).second;
    ASSERT_EQ(inter.rows.size(), 20u);
    // The time of day must survive, not just the date: the stored "1985-07-09 13:04:59" comes back
    // the same but for the ISO "T".
    for (const Row& r : inter.rows)
        EXPECT_EQ(get(r, inter.fields, "DTNASCINCLOREV").dateTime().toIso(), "1985-07-09T13:04:59");
    if (GetParam() == Backend::PostgreSql)
        return;  // a TIMESTAMP column holds nothing else
    // Month 13 and day 45 do not exist, but SQLite keeps the text as given, so the fault shows
    // only when the server reads the row.
    c->execute(update, {std::string("1985-13-45 00:00:00"), std::string(budgetWithTwenty[1])});
    const auto r = call("GetEndeClie", keys(budgetWithTwenty));
    EXPECT_EQ(r.error.code, klv::data::rpc::StorageFailure);
    ASSERT_TRUE(r.error.data.is_object());
    // The error data must name the column, so that whoever gets the failure can find the bad
    // value.
    EXPECT_NE(json::serialize(r.error.data).find("DTNASCINCLOREV"), std::string::npos) << r.error.message;
    // The damage stays with the call that met it: another budget is still read normally.
    EXPECT_TRUE(call("GetEndeClie", keys(budgetWithAddress)).ok);
}

TEST_P(ReadTest, BudgetWithoutAddressGivesTwoEmptyPackets)
{
    const auto [address, inter] = endeClie(budgetWithoutAddress);
    // Empty packets still carry their full column lists, so a client can lay out its screen and
    // add rows without a first record to copy from.
    EXPECT_EQ(address.fields, layouts::endeNovoClie());
    EXPECT_EQ(inter.fields, layouts::inteclieOrev());
    EXPECT_TRUE(address.rows.empty());
    EXPECT_TRUE(inter.rows.empty());
}

TEST_P(ReadTest, UnknownBudgetIsNoErrorButEmpty)
{
    const char* unknown[] = {"9999", "0000000000", "99"};
    const auto [address, inter] = endeClie(unknown);
    EXPECT_TRUE(address.rows.empty());
    EXPECT_TRUE(inter.rows.empty());
}

TEST_P(ReadTest, ParameterIsReadAtEveryCall)
{
    auto r = call("GetParamOrcaEven");
    ASSERT_TRUE(r.ok) << r.error.message;
    auto p = klv::data::dataPacketFromJson(r.value);
    EXPECT_EQ(p.fields, layouts::paramOrcaEven());
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(p.rows[0][0], Value("L"));

    // The value is changed while the server runs; an answer remembered from the first call would
    // still say "L" and fail here.
    for (const char* value : {"A", ""}) {
        server->setParamOrcaEven(value);
        r = call("GetParamOrcaEven");
        ASSERT_TRUE(r.ok) << r.error.message;
        p = klv::data::dataPacketFromJson(r.value);
        ASSERT_EQ(p.rows.size(), 1u);
        EXPECT_EQ(p.rows[0][0].asText(), value);
    }
}

TEST_P(ReadTest, RestartedServerAnswersOnTheSamePortWithTheSameData)
{
    // The port is noted before the restart because clients keep the address they were given; a
    // server that came back elsewhere would be lost to them.
    const int before = port();
    const auto packets = endeClie(budgetWithTwenty);
    server->restart();
    EXPECT_EQ(port(), before);
    EXPECT_EQ(endeClie(budgetWithTwenty), packets);
}

TEST_P(ReadTest, DatabaseFailureIsReportedAndTheServerRecovers)
{
    auto db = klv::appserver::Database::fromAddress(server->database());
    // Renaming one column makes the server's own query fail while the table and its rows stay
    // whole, so undoing the rename is enough to repair it.
    db->open()->executeScript("ALTER TABLE INTECLIEOREV RENAME COLUMN NMPAIS TO NMPAIS_FORA");
    for (int i = 0; i < 3; ++i) {  // the same pooled connection, again and again
        const auto r = call("GetEndeClie", keys(budgetWithTwenty));
        ASSERT_FALSE(r.ok);
        EXPECT_EQ(r.error.code, -32000);
        // The client gets a general sentence and not the database's own error text.
        EXPECT_EQ(r.error.message, "Falha no banco de dados do servidor de aplicação.");
    }
    db->open()->executeScript("ALTER TABLE INTECLIEOREV RENAME COLUMN NMPAIS_FORA TO NMPAIS");
    // No restart in between: the connections that saw the failures must work again by themselves
    // once the column is back.
    const auto [address, inter] = endeClie(budgetWithTwenty);
    EXPECT_EQ(inter.rows.size(), 20u);
    // Two nulls change nothing but still go through SetCliente, so the write side is shown to have
    // recovered as well.
    EXPECT_TRUE(call("SetCliente", json::array{nullptr, nullptr}).ok);
}

// The reads that go together see the moment of the first even when another connection commits
// a change while they run (the second read waits for a lock the test holds meanwhile); a write
// transaction still sees each change committed before each of its statements.
TEST_P(ReadTest, ReadsTogetherSeeOneMomentAndWritesSeeEachCommit)
{
    if (GetParam() != Backend::PostgreSql)
        GTEST_SKIP() << "a read waiting on a lock while another connection writes: PostgreSQL";
    using klv::appserver::SqlValue;
    auto db = klv::appserver::Database::fromAddress(server->database());
    // Three connections, because an advisory lock belongs to its session: the holder takes it and
    // watches for waiters, the reader runs the work that must block, and the writer commits the
    // delete. If the reader held the lock itself, asking for it again would not make it wait.
    auto holder = db->open(), reader = db->open(), writer = db->open();
    const std::string count =
        "SELECT COUNT(*) FROM INTECLIEOREV WHERE CDFILIAL = ? AND NRORCAEVENTO = ? AND NRSEQORCAEVE = ?";
    const std::vector<SqlValue> budget = {std::string(budgetWithTwenty[0]), std::string(budgetWithTwenty[1]),
                                          std::string(budgetWithTwenty[2])};
    const std::string lock = "SELECT pg_advisory_lock(4031701)";
    const std::string unlock = "SELECT pg_advisory_unlock(4031701)";
    const std::string waiting = "SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND NOT granted";
    // Polls for at most 3000 * 10 ms, about 30 seconds. The ASSERT leaves only this lambda, so
    // after a timeout the caller still releases the lock and joins its thread.
    auto waitUntilSomeoneWaits = [&] {
        for (int i = 0; i < 3000 && holder->query(waiting).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(holder->query(waiting).empty());
    };
    using Rows = std::vector<std::vector<klv::appserver::SqlRow>>;
    // Runs `work` on another thread; while it waits for the advisory lock, interlocutor `code` is
    // deleted and committed by another connection; then the lock is let go and `work` finishes.
    std::string failed;
    auto deleteWhileWorkWaits = [&](const std::function<void()>& work, const std::string& code) {
        // Taken before the thread starts, otherwise the work could get the lock first and run to
        // its end with no delete in between.
        holder->query(lock);
        std::thread working([&] {
            try {
                work();
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the whole program, so its
                // text is kept. The test reads it only after the join, when the thread can no
                // longer write to it.
                failed = e.what();
            }
        });
        waitUntilSomeoneWaits();
        {
            // The delete must be committed before the lock is let go; only then does the second
            // count of the blocked work run after a change that others can see.
            klv::appserver::Transaction tx(*writer, true);
            writer->execute("DELETE FROM INTECLIEOREV WHERE CDFILIAL = ? AND NRORCAEVENTO = ? AND NRSEQORCAEVE = ? "
                            "AND CDINTECLIEOREV = ?",
                            {budget[0], budget[1], budget[2], code});
            tx.commit();
        }
        holder->query(unlock);
        working.join();
    };

    Rows seen;
    deleteWhileWorkWaits(
        [&] {
            // The second statement blocks on the lock, so the delete falls between the two counts.
            // The fourth gives the lock back: it is held by the session, not the transaction, and
            // if kept it would block the holder at the next round.
            seen = reader->readTogether({{count, budget}, {lock, {}}, {count, budget}, {unlock, {}}});
        },
        "01");
    ASSERT_EQ(failed, "");
    ASSERT_EQ(seen.size(), 4u);
    ASSERT_EQ(seen[0].size(), 1u);
    EXPECT_EQ(seen[0][0][0], SqlValue("20"));
    // Still 20, although 19 were committed by the time this count ran.
    EXPECT_EQ(seen[2], seen[0]);
    // A read of its own afterwards finds 19, which proves that the delete really happened and that
    // the group merely did not see it.
    EXPECT_EQ(reader->query(count, budget)[0][0], SqlValue("19"));

    Rows inWrite;
    deleteWhileWorkWaits(
        [&] {
            // The same steps inside a write transaction, where the second count must see the
            // commit: 19 before the wait, 18 after it. The unlock's result is not stored, so the
            // entries are count, lock, count.
            klv::appserver::Transaction tx(*reader, true);
            inWrite.push_back(reader->query(count, budget));
            inWrite.push_back(reader->query(lock));
            inWrite.push_back(reader->query(count, budget));
            reader->query(unlock);
            tx.commit();
        },
        "02");
    ASSERT_EQ(failed, "");
    ASSERT_EQ(inWrite.size(), 3u);
    EXPECT_EQ(inWrite[0][0][0], SqlValue("19"));
    EXPECT_EQ(inWrite[2][0][0], SqlValue("18"));
}

TEST_P(ReadTest, SeedAndMigrateAgainChangeNothing)
{
    // State taken before the commands run again; the database has already been migrated and seeded
    // at this point.
    const auto before = endeClie(budgetWithAddress);
    const auto states = query("SELECT COUNT(*) FROM ESTADO WHERE CDPAIS = ?", {std::string("0055")});
    EXPECT_EQ(server->runCommand({"migrate"}), 0);
    EXPECT_EQ(server->runCommand({"seed-demo"}), 0);
    EXPECT_EQ(endeClie(budgetWithAddress), before);
    EXPECT_EQ(query("SELECT COUNT(*) FROM ESTADO WHERE CDPAIS = ?", {std::string("0055")}), states);
    ASSERT_EQ(states.size(), 1u);
    // The comparison above only shows that nothing changed; this fixes the number itself, Brazil's
    // 26 states and the Federal District. A seed that added its rows twice would give 54.
    EXPECT_EQ(states[0][0], std::optional<std::string>("27"));
    // Codes are stored brought to width; the capital of São Paulo is municipality "0001".
    const auto sp = query("SELECT NMMUNICIPIO FROM MUNICIPIO WHERE CDPAIS = ? AND SGESTADO = ? AND CDMUNICIPIO = ?",
                          {std::string("0055"), std::string("SP"), std::string("0001")});
    ASSERT_EQ(sp.size(), 1u);
    EXPECT_EQ(sp[0][0], std::optional<std::string>("São Paulo"));
}

}  // namespace
}  // namespace klv::servertest
