#pragma once
// Every server test runs once against SQLite and once against PostgreSQL (skipped when the run
// has no PostgreSQL), each with a fresh seeded database and its own klv-appserver process.

#include "support/AppServerProcess.h"

#include "storage/Database.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace klv::servertest {

namespace json = boost::json;
using klv::data::ChangeOp;
using klv::data::Row;
using klv::data::Value;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;

inline const char* budgetWithAddress[] = {"0001", "0000012345", "01"};
inline const char* budgetWithoutAddress[] = {"0001", "0000012346", "01"};
inline const char* budgetWithTwenty[] = {"0001", "0000012347", "01"};

inline json::array keys(const char* const (&k)[3])
{
    return json::array{k[0], k[1], k[2]};
}

class ServerTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::PostgreSql && !klv::testsupport::PgTestDatabase::available())
            GTEST_SKIP() << "KLV_TEST_PG_ADMIN_URL não definido: metade PostgreSQL pulada";
        server = AppServerProcess::start(GetParam(), options());
    }

    virtual klv::testsupport::AppServerOptions options() { return {}; }

    int port() const { return server->port(); }

    klv::data::rpc::Reply call(std::string_view method, json::array params = {}) const
    {
        return klv::testsupport::rpcCall(port(), method, std::move(params));
    }

    // The two packets of GetEndeClie for a budget.
    std::pair<klv::data::DataPacket, klv::data::DataPacket> endeClie(const char* const (&k)[3]) const
    {
        auto r = call("GetEndeClie", keys(k));
        if (!r.ok)
            throw std::runtime_error("GetEndeClie: " + r.error.message);
        const json::array& a = r.value.as_array();
        return {klv::data::dataPacketFromJson(a.at(0)), klv::data::dataPacketFromJson(a.at(1))};
    }

    // Reads the server's database directly, the way the host does.
    std::vector<klv::appserver::SqlRow> query(const std::string& sql,
                                              const std::vector<klv::appserver::SqlValue>& params = {}) const
    {
        auto db = klv::appserver::Database::fromAddress(server->database());
        auto c = db->open();
        return c->query(sql, params);
    }

    std::unique_ptr<AppServerProcess> server;
};

}  // namespace klv::servertest

namespace klv::testsupport {
inline void PrintTo(Backend b, std::ostream* os)
{
    *os << backendName(b);
}
}  // namespace klv::testsupport

namespace klv::servertest {

inline std::string backendParamName(const ::testing::TestParamInfo<Backend>& info)
{
    return klv::testsupport::backendName(info.param);
}

#define KLV_SERVER_TEST_SUITE(Suite)                                                                                   \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::PostgreSql),                 \
                             klv::servertest::backendParamName)

// A row of a layout with every column null, then set by name.
inline Row emptyRow(const klv::data::Fields& layout)
{
    return Row(layout.size());
}

inline void set(Row& row, const klv::data::Fields& layout, const char* column, Value v)
{
    const int i = klv::data::fieldIndex(layout, column);
    if (i < 0)
        throw std::invalid_argument(column);
    row[static_cast<std::size_t>(i)] = std::move(v);
}

inline void set(Row& row, const klv::data::Fields& layout, const char* column, const char* text)
{
    set(row, layout, column, Value(text));
}

// An empty row of a budget table that names the budget `k`.
inline Row budgetRow(const klv::data::Fields& layout, const char* const (&k)[3])
{
    Row r = emptyRow(layout);
    set(r, layout, "CDFILIAL", k[0]);
    set(r, layout, "NRORCAEVENTO", k[1]);
    set(r, layout, "NRSEQORCAEVE", k[2]);
    return r;
}

inline const Value& get(const Row& row, const klv::data::Fields& layout, const char* column)
{
    return row.at(static_cast<std::size_t>(klv::data::fieldIndex(layout, column)));
}

inline json::value changes(const klv::data::Fields& layout, std::vector<klv::data::Change> list)
{
    return klv::data::toJson(klv::data::ChangePacket{layout, std::move(list)});
}

inline klv::data::Change insertOf(Row r)
{
    return {ChangeOp::Insert, {}, std::move(r)};
}
inline klv::data::Change updateOf(Row o, Row n)
{
    return {ChangeOp::Update, std::move(o), std::move(n)};
}
inline klv::data::Change deleteOf(Row o)
{
    return {ChangeOp::Delete, std::move(o), {}};
}

inline constexpr int interlocutorsPerCall = 20;

// A budget of branch 0009 of its own: its address and 20 interlocutors in one call. A `refused`
// one has a name too long on its third interlocutor, after the address and two were accepted.
inline json::array submission(const std::string& number, bool refused = false)
{
    const klv::data::Fields& A = klv::data::layouts::endeNovoClie();
    const klv::data::Fields& I = klv::data::layouts::inteclieOrev();
    Row a = emptyRow(A);
    set(a, A, "CDFILIAL", "0009");
    set(a, A, "NRORCAEVENTO", number.c_str());
    set(a, A, "NRSEQORCAEVE", "01");
    set(a, A, "IDTPINJUORCA", "F");
    set(a, A, "NRINSJURORCA", ("1" + number).c_str());
    set(a, A, "NMRAZSOCCLIE", ("Cliente " + number).c_str());
    set(a, A, "DSENDECLIORE", "Rua XV de Novembro, 700");
    std::vector<klv::data::Change> inter;
    for (int i = 1; i <= interlocutorsPerCall; ++i) {
        char code[4];
        std::snprintf(code, sizeof code, "%02d", i);
        Row r = emptyRow(I);
        set(r, I, "CDFILIAL", "0009");
        set(r, I, "NRORCAEVENTO", number.c_str());
        set(r, I, "NRSEQORCAEVE", "01");
        set(r, I, "CDINTECLIEOREV", code);
        set(r, I, "NMINTECLIEOREV",
            (refused && i == 3 ? std::string(300, 'x') : "Interlocutor " + number + "/" + code).c_str());
        set(r, I, "IDTPINTECLOREV", "F");
        inter.push_back(insertOf(std::move(r)));
    }
    return json::array{changes(A, {insertOf(std::move(a))}), changes(I, std::move(inter))};
}

// Clients submitting budgets at once, each on a keep-alive connection of its own, until that
// connection ends (the server stopped or died under it); what each call's client saw.
enum class Outcome { Sent, Succeeded, Refused };
class SubmittingClients {
public:
    // `numberOf(client, i)`: the budget number of client's i-th call.
    SubmittingClients(int port, int clients, std::function<std::string(int client, int i)> numberOf)
    {
        for (int c = 0; c < clients; ++c)
            threads_.emplace_back([this, port, c, numberOf] {
                try {
                    klv::testsupport::HttpConnection conn(port);
                    for (int i = 0; i < 100000 && conn.isOpen(); ++i) {
                        const std::string number = numberOf(c, i);
                        {
                            std::lock_guard lock(mutex_);
                            calls_[number] = Outcome::Sent;
                        }
                        const auto reply = klv::testsupport::rpcCall(conn, "SetCliente", submission(number));
                        std::lock_guard lock(mutex_);
                        calls_[number] = reply.ok ? Outcome::Succeeded : Outcome::Refused;
                        ++answered_;
                    }
                } catch (const std::exception&) {
                    // the connection ended under the client
                }
            });
    }
    ~SubmittingClients() { join(); }

    // Waits, up to 20 s, until `n` calls were answered.
    void awaitAnswered(int n) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (answered_.load() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    [[nodiscard]] int answered() const { return answered_.load(); }
    // After join(): every call sent, by budget number.
    const std::map<std::string, Outcome>& join()
    {
        for (auto& t : threads_)
            if (t.joinable())
                t.join();
        return calls_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Outcome> calls_;
    std::atomic<int> answered_{0};
    std::vector<std::thread> threads_;
};

}  // namespace klv::servertest
