// Submissions at the same time: the server killed (SIGKILL) while they are in flight, after which
// every call answered with success is stored whole and every other is absent or whole, its audit
// rows with it exactly when its change is there; calls
// that may share a transaction, each applied or refused whole, and the ones run again beside a
// refused one storing and auditing what a call alone does; and operators changing the same row
// at once, of whom exactly one wins.

#include "Fixture.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace klv::servertest {
namespace {

namespace layouts = klv::data::layouts;
const klv::data::Fields& A = layouts::endeNovoClie();
const klv::data::Fields& I = layouts::inteclieOrev();

constexpr int clients = 8;
constexpr int rounds = 5;

class DurabilityTest : public ServerTest {};

TEST_P(DurabilityTest, KilledWhileSubmittingEveryAnsweredCallIsStoredWholeAndNoneHalf)
{
    std::map<std::string, Outcome> calls;  // budget number -> what its client saw
    int inFlightAtKill = 0;

    for (int round = 0; round < rounds; ++round) {
        // Each client keeps sending until the server is gone under it.
        SubmittingClients load(port(), clients, [round](int c, int i) {
            char number[16];
            std::snprintf(number, sizeof number, "%01d%02d%07d", round, c, i);
            return std::string(number);
        });
        // Kill once some calls have been answered, so batches are certainly under way.
        load.awaitAnswered(10 + 10 * round);
        ASSERT_EQ(kill(server->pid(), SIGKILL), 0);
        for (const auto& [number, outcome] : load.join()) {
            calls[number] = outcome;
            inFlightAtKill += outcome == Outcome::Sent;
        }
        server->restart();
    }
    EXPECT_GT(inFlightAtKill, 0) << "no call was in flight when the server was killed";

    std::map<std::string, long> interlocutors, addresses, clientRows, audited;
    for (const auto& r : query("SELECT NRORCAEVENTO, COUNT(*) FROM INTECLIEOREV WHERE CDFILIAL = '0009' "
                               "GROUP BY NRORCAEVENTO"))
        interlocutors[*r[0]] = std::stol(*r[1]);
    // One audit row per row written, in the same transaction.
    for (const auto& r : query("SELECT NRORCAEVENTO, COUNT(*) FROM KLV_AUDIT WHERE CDFILIAL = '0009' "
                               "GROUP BY NRORCAEVENTO"))
        audited[*r[0]] = std::stol(*r[1]);
    for (const auto& r : query("SELECT NRORCAEVENTO, COUNT(*) FROM ENDECLIEORCA WHERE CDFILIAL = '0009' "
                               "GROUP BY NRORCAEVENTO"))
        addresses[*r[0]] = std::stol(*r[1]);
    // The client register follows the address inside the same transaction.
    for (const auto& r : query("SELECT CDCLIENTE, COUNT(*) FROM INTECLIE GROUP BY CDCLIENTE"))
        clientRows[*r[0]] = std::stol(*r[1]);

    int succeeded = 0;
    for (const auto& [number, outcome] : calls) {
        const long inter = interlocutors.count(number) ? interlocutors[number] : 0;
        const long addr = addresses.count(number) ? addresses[number] : 0;
        const long client = clientRows.count("F1" + number) ? clientRows["F1" + number] : 0;
        const long audit = audited.count(number) ? audited[number] : 0;
        const bool whole = inter == interlocutorsPerCall && addr == 1 && client == interlocutorsPerCall &&
                           audit == 1 + interlocutorsPerCall;
        const bool absent = inter == 0 && addr == 0 && client == 0 && audit == 0;
        if (outcome == Outcome::Succeeded) {
            ++succeeded;
            EXPECT_TRUE(whole) << number << " was answered but holds " << inter << " interlocutors, " << addr
                               << " address, " << client << " client interlocutors, " << audit << " audit rows";
        } else if (outcome == Outcome::Refused) {
            EXPECT_TRUE(absent) << number << " was refused but is stored";
        } else {
            EXPECT_TRUE(whole || absent) << number << " is half stored: " << inter << " interlocutors, " << addr
                                         << " address, " << client << " client interlocutors, " << audit
                                         << " audit rows";
        }
    }
    EXPECT_GE(succeeded, 10 * rounds);
    // Whatever a call left is there for the screen too.
    EXPECT_TRUE(call("GetEndeClie", json::array{"0009", calls.begin()->first, "01"}).ok);
}

TEST_P(DurabilityTest, CallsWritingAtTheSameTimeAreEachAppliedOrRefusedWhole)
{
    // Calls that arrive together may share a transaction; a refused one among them still
    // leaves nothing, and every other is stored whole.
    constexpr int callsPerClient = 6;
    std::map<std::string, int> codes;  // budget number -> error code (0: success)
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < 12; ++c)
        threads.emplace_back([&, c] {
            klv::testsupport::HttpConnection conn(port());
            for (int i = 0; i < callsPerClient; ++i) {
                char number[16];
                std::snprintf(number, sizeof number, "77%04d%04d", c, i);
                const bool refused = (c + i) % 3 == 0;
                const auto reply = klv::testsupport::rpcCall(conn, "SetCliente", submission(number, refused));
                std::lock_guard lock(mutex);
                codes[number] = reply.ok ? 0 : reply.error.code;
                EXPECT_EQ(reply.ok, !refused) << number << ": " << reply.error.message;
            }
        });
    for (auto& t : threads)
        t.join();
    std::map<std::string, long> interlocutors, addresses, audited;
    for (const auto& r : query("SELECT NRORCAEVENTO, COUNT(*) FROM INTECLIEOREV WHERE CDFILIAL = '0009' "
                               "GROUP BY NRORCAEVENTO"))
        interlocutors[*r[0]] = std::stol(*r[1]);
    for (const auto& r : query("SELECT NRORCAEVENTO, COUNT(*) FROM ENDECLIEORCA WHERE CDFILIAL = '0009' "
                               "GROUP BY NRORCAEVENTO"))
        addresses[*r[0]] = std::stol(*r[1]);
    // A call undone inside a shared transaction takes its audit rows with it.
    for (const auto& r : query("SELECT NRORCAEVENTO, COUNT(*) FROM KLV_AUDIT WHERE CDFILIAL = '0009' "
                               "GROUP BY NRORCAEVENTO"))
        audited[*r[0]] = std::stol(*r[1]);
    ASSERT_EQ(codes.size(), 12u * callsPerClient);
    for (const auto& [number, code] : codes) {
        if (code == 0) {
            EXPECT_EQ(interlocutors[number], interlocutorsPerCall) << number;
            EXPECT_EQ(addresses[number], 1) << number;
            EXPECT_EQ(audited[number], 1 + interlocutorsPerCall) << number;
        } else {
            EXPECT_EQ(code, klv::data::rpc::InvalidParams) << number;
            EXPECT_EQ(interlocutors[number], 0) << number;
            EXPECT_EQ(addresses[number], 0) << number;
            EXPECT_EQ(audited[number], 0) << number;
        }
    }
}

TEST_P(DurabilityTest, CallsRunAgainBesideARefusedOneStoreAndAuditWhatACallAloneDoes)
{
    // What a call stored, with its budget number taken out: its rows and its audit rows in order.
    auto storedByCall = [this](const std::string& number) {
        std::vector<std::string> out;
        auto add = [&](const std::vector<klv::appserver::SqlRow>& rows) {
            for (const auto& r : rows) {
                std::string line;
                for (const auto& v : r) {
                    std::string text = v.value_or("(null)");
                    for (auto at = text.find(number); at != std::string::npos; at = text.find(number, at))
                        text.replace(at, number.size(), "N");
                    line += text + "|";
                }
                out.push_back(line);
            }
        };
        add(query("SELECT * FROM INTECLIEOREV WHERE CDFILIAL = '0009' AND NRORCAEVENTO = ? ORDER BY CDINTECLIEOREV",
                  {number}));
        add(query("SELECT * FROM ENDECLIEORCA WHERE CDFILIAL = '0009' AND NRORCAEVENTO = ?", {number}));
        add(query("SELECT TABLE_NAME, OPERATION, ROW_KEY, CDCLIENTE, CDCLIENTE_BEFORE, CHANGES FROM KLV_AUDIT "
                  "WHERE CDFILIAL = '0009' AND NRORCAEVENTO = ? ORDER BY ID",
                  {number}));
        return out;
    };
    // A call alone first: what each call below must store, and audit, byte for byte.
    const std::string alone = "7800000000";
    ASSERT_TRUE(call("SetCliente", submission(alone)).ok);
    const std::vector<std::string> expected = storedByCall(alone);
    ASSERT_EQ(expected.size(), 2u * (1 + interlocutorsPerCall));
    // Then calls together, one in three refused: the others share a transaction with it, are
    // undone with it, and run again, each in a savepoint of its own.
    std::vector<std::string> stored;
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int c = 0; c < 12; ++c)
        threads.emplace_back([&, c] {
            klv::testsupport::HttpConnection conn(port());
            for (int i = 0; i < 6; ++i) {
                char number[16];
                std::snprintf(number, sizeof number, "78%04d%04d", c, i + 1);
                const bool refused = (c + i) % 3 == 0;
                const auto reply = klv::testsupport::rpcCall(conn, "SetCliente", submission(number, refused));
                EXPECT_EQ(reply.ok, !refused) << number << ": " << reply.error.message;
                std::lock_guard lock(mutex);
                if (reply.ok)
                    stored.push_back(number);
            }
        });
    for (auto& t : threads)
        t.join();
    ASSERT_FALSE(stored.empty());
    for (const std::string& number : stored)
        EXPECT_EQ(storedByCall(number), expected) << number;
}

TEST_P(DurabilityTest, OperatorsChangingTheSameRowAtOnceHaveExactlyOneWinner)
{
    constexpr int operators = 6;
    for (int round = 0; round < 15; ++round) {
        const Row stored = endeClie(budgetWithTwenty).second.rows.at(0);
        std::vector<int> codes(operators);
        std::vector<std::thread> threads;
        std::atomic<int> ready{0};
        for (int o = 0; o < operators; ++o)
            threads.emplace_back([&, o] {
                Row changed = stored;
                set(changed, I, "NMINTECLIEOREV",
                    ("Operador " + std::to_string(o) + " rodada " + std::to_string(round)).c_str());
                const json::array params{nullptr, changes(I, {updateOf(stored, changed)})};
                klv::testsupport::HttpConnection conn(port());
                ++ready;
                while (ready.load() < operators)
                    std::this_thread::yield();
                const auto reply = klv::testsupport::rpcCall(conn, "SetCliente", params);
                codes[static_cast<std::size_t>(o)] = reply.ok ? 0 : reply.error.code;
            });
        for (auto& t : threads)
            t.join();
        const auto winners = std::count(codes.begin(), codes.end(), 0);
        ASSERT_EQ(winners, 1) << "round " << round;
        const auto winner = static_cast<int>(std::find(codes.begin(), codes.end(), 0) - codes.begin());
        for (int o = 0; o < operators; ++o) {
            if (o != winner) {
                EXPECT_EQ(codes[static_cast<std::size_t>(o)], klv::data::rpc::Conflict) << "round " << round;
            }
        }
        EXPECT_EQ(get(endeClie(budgetWithTwenty).second.rows.at(0), I, "NMINTECLIEOREV"),
                  Value("Operador " + std::to_string(winner) + " rodada " + std::to_string(round)));
    }
}

KLV_SERVER_TEST_SUITE(DurabilityTest);

}  // namespace
}  // namespace klv::servertest
