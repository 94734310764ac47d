#pragma once
// Every server test runs once against SQLite and once against PostgreSQL (skipped when the run
// has no PostgreSQL), each with a fresh seeded database and its own klv-appserver process.

#include "support/AppServerProcess.h"

#include "storage/Database.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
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
    std::vector<klv::appserver::SqlRow> query(const std::string& sql, const std::vector<klv::appserver::SqlValue>& params = {}) const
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

#define KLV_SERVER_TEST_SUITE(Suite)                                                                            \
    INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::PostgreSql),          \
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

}  // namespace klv::servertest
