// The change applier on its own, on a fresh SQLite file and a fresh PostgreSQL database: one
// interlocutor row, each operation against each stored state, and what the table holds after.

#include "Fixture.h"

#include "Rpc.h"
#include "endeclie/ChangeApplier.h"
#include "endeclie/Values.h"
#include "storage/Schema.h"

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
using klv::appserver::Changes;
using klv::appserver::Connection;
using klv::appserver::Counts;
using klv::appserver::interlocutorTable;
const klv::data::Fields& I = layouts::inteclieOrev();

// Starts from an empty row and fills in the key and two more columns. The rows below therefore
// differ only in the arguments they are given, and the default budget keeps them together.
Row interlocutor(const char* code, const char* name, const char* budget = "0000012345")
{
    Row r = emptyRow(I);
    set(r, I, "CDFILIAL", "0001");
    set(r, I, "NRORCAEVENTO", budget);
    set(r, I, "NRSEQORCAEVE", "01");
    set(r, I, "CDINTECLIEOREV", code);
    set(r, I, "NMINTECLIEOREV", name);
    set(r, I, "IDTPINTECLOREV", "F");
    return r;
}

// Ana's row and its variants, each differing in a single column: the name, the code or the budget.
// They must stay above cases, which copies them: globals in one file that are initialised at run
// time are set up from top to bottom.
const Row ana = interlocutor("01", "Ana");
const Row anaRenamed = interlocutor("01", "Ana Maria");
const Row anaByAnother = interlocutor("01", "Outra pessoa");
const Row anaRenumbered = interlocutor("02", "Ana");
const Row anaElsewhere = interlocutor("01", "Ana", "0000099999");

// One change, the rows stored before it and the outcome expected.
struct Case {
    const char* name;
    klv::data::Change change;
    std::vector<Row> stored;  // before
    int code;                 // 0: applied
    Counts counts;            // when applied
    std::vector<Row> after;
};

// The stored row decides the outcome. If it equals the old side, the change applies; if it already
// equals the new side, the change counts as unchanged; if it equals neither, the answer is -32001.
// A missing row means a repeat for a delete but a conflict for an update. -32602 is for changes
// refused for what they ask: no code, or a move to another budget.
const Case cases[] = {
    {"insert into nothing", insertOf(ana), {}, 0, {1, 0, 0, 0}, {ana}},
    {"insert sent again", insertOf(ana), {ana}, 0, {0, 0, 0, 1}, {ana}},
    {"insert over another's row", insertOf(ana), {anaByAnother}, -32001, {}, {anaByAnother}},
    {"insert without its code", insertOf(interlocutor("", "Ana")), {}, -32602, {}, {}},
    {"update of the loaded row", updateOf(ana, anaRenamed), {ana}, 0, {0, 1, 0, 0}, {anaRenamed}},
    {"update sent again", updateOf(ana, anaRenamed), {anaRenamed}, 0, {0, 0, 0, 1}, {anaRenamed}},
    {"update over another's change", updateOf(ana, anaRenamed), {anaByAnother}, -32001, {}, {anaByAnother}},
    {"update of a row gone", updateOf(ana, anaRenamed), {}, -32001, {}, {}},
    {"renumbered", updateOf(ana, anaRenumbered), {ana}, 0, {0, 1, 0, 0}, {anaRenumbered}},
    {"renumbered sent again", updateOf(ana, anaRenumbered), {anaRenumbered}, 0, {0, 0, 0, 1}, {anaRenumbered}},
    {"moved to another budget", updateOf(ana, anaElsewhere), {ana}, -32602, {}, {ana}},
    {"delete of the loaded row", deleteOf(ana), {ana}, 0, {0, 0, 1, 0}, {}},
    {"delete sent again", deleteOf(ana), {}, 0, {0, 0, 0, 1}, {}},
    {"delete over another's change", deleteOf(ana), {anaByAnother}, -32001, {}, {anaByAnother}},
};

// Works on a database connection directly, with no server between the test and applyChanges.
class ChangeApplierTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        std::string address;
        if (GetParam() == Backend::PostgreSql) {
            if (!klv::testsupport::PgTestDatabase::available())
                GTEST_SKIP() << "KLV_TEST_PG_ADMIN_URL não definido: metade PostgreSQL pulada";
            pg_ = std::make_unique<klv::testsupport::PgTestDatabase>();
            address = pg_->url();
        } else {
            dir_ = std::make_unique<klv::testsupport::TempDir>();
            address = "sqlite:" + dir_->path() + "/applier.db";
        }
        klv::appserver::DatabaseSettings settings;
        settings.create = true;
        db_ = klv::appserver::Database::fromAddress(address, settings);
        c_ = db_->open();
        (void)klv::appserver::schema::migrate(*c_);
    }

    // Replaces the whole table, so no case sees rows left by the one before. It uses the insert
    // statement itself and not applyChanges, so the starting state doesn't depend on the code
    // under test.
    void store(const std::vector<Row>& rows)
    {
        c_->execute("DELETE FROM INTECLIEOREV");
        for (const Row& r : rows) {
            std::vector<klv::appserver::SqlValue> values;
            for (const Value& v : r)
                values.push_back(klv::appserver::toSql(v));
            c_->execute(interlocutorTable().insertSql, values);
        }
    }

    // The fixed order lets the result be compared with a plain list of rows.
    std::vector<Row> storedRows()
    {
        return klv::appserver::readRows(
            *c_, "SELECT " + klv::appserver::columnList(I) + " FROM INTECLIEOREV ORDER BY NRORCAEVENTO, CDINTECLIEOREV",
            {}, I);
    }

    // The order matters: members are destroyed from last to first, so the connection goes before
    // its database object, and both go before the directory or test database they use.
    std::unique_ptr<klv::testsupport::TempDir> dir_;
    std::unique_ptr<klv::testsupport::PgTestDatabase> pg_;
    std::unique_ptr<klv::appserver::Database> db_;
    std::unique_ptr<Connection> c_;
};
KLV_SERVER_TEST_SUITE(ChangeApplierTest);

TEST_P(ChangeApplierTest, EachOperationAgainstEachStoredState)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        const Changes set{&interlocutorTable(), {c.change}};
        int code = 0;
        Counts counts;
        try {
            // Declared inside the try, so a refusal leaves the block before commit and the
            // transaction ends without it.
            klv::appserver::Transaction tx(*c_, true);
            counts = klv::appserver::applyChanges(*c_, {&set}).counts;
            tx.commit();
        } catch (const klv::appserver::RpcError& e) {
            code = e.code();
        }
        EXPECT_EQ(code, c.code);
        if (code == 0) {
            EXPECT_EQ(counts.inserted, c.counts.inserted);
            EXPECT_EQ(counts.updated, c.counts.updated);
            EXPECT_EQ(counts.deleted, c.counts.deleted);
            EXPECT_EQ(counts.unchanged, c.counts.unchanged);
        }
        // Checked after refusals too: a change answered with an error must leave the table as it
        // was.
        EXPECT_EQ(storedRows(), c.after);
    }
}

TEST_P(ChangeApplierTest, AChainOfRenumberedCodesAppliesInAnyOrder)
{
    // The screen deleted 01 and moved 02 to 01 and 03 to 02; the packet lists them in any order.
    const Row bruno = interlocutor("02", "Bruno"), carla = interlocutor("03", "Carla");
    const Row bruno1 = interlocutor("01", "Bruno"), carla2 = interlocutor("02", "Carla");
    store({ana, bruno, carla});
    // Taken one by one as listed, Carla would move to 02 while Bruno still holds it. The applier
    // has to cope with the order itself.
    const Changes set{&interlocutorTable(), {updateOf(carla, carla2), deleteOf(ana), updateOf(bruno, bruno1)}};
    // The second round sends the same packet against its own result. Code 01 now belongs to Bruno,
    // so the repeated delete of Ana must neither remove him nor be refused, though a lone delete
    // over another's row is a conflict.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first" : "sent again");
        klv::appserver::Transaction tx(*c_, true);
        (void)klv::appserver::applyChanges(*c_, {&set});
        tx.commit();
        EXPECT_EQ(storedRows(), (std::vector<Row>{bruno1, carla2}));
    }
}

}  // namespace
}  // namespace klv::servertest
