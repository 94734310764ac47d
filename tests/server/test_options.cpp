// The administrator's side: configuration file, subcommands, no password in the log.

#include "Fixture.h"

#include <filesystem>
#include <fstream>

namespace klv::servertest {
namespace {

using klv::testsupport::runAppServer;
using klv::testsupport::TempDir;

std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServerOptions, ConfigFileNamesTheSqliteDatabase)
{
    TempDir dir;
    const std::string ini = dir.path() + "/klv.ini";
    std::ofstream(ini) << "[appserver]\nhost=127.0.0.1\nport=0\n[database]\ndriver=sqlite   ; the default\npath="
                       << dir.path() << "/sub/klv.db\n";
    const std::string log = dir.path() + "/log";
    ASSERT_EQ(runAppServer({"migrate", "--config", ini}, log), 0) << readAll(log);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/sub/klv.db")) << readAll(log);
    EXPECT_EQ(runAppServer({"seed-demo", "--config", ini}, log), 0) << readAll(log);
    // Mistakes in the call exit 2 with the usage.
    const std::vector<std::string> mistakes[] = {
        {"dance", "--config", ini},          {"migrate", "--config", ini, "--color"},
        {"migrate", "--config", ini, "--threads", "0"}, {"serve", "extra", "--config", ini},
        {"migrate", "--db"},
    };
    for (const auto& args : mistakes) {
        SCOPED_TRACE(args.at(1));
        std::filesystem::remove(log);
        EXPECT_EQ(runAppServer(args, log), 2);
        EXPECT_NE(readAll(log).find("uso: klv-appserver"), std::string::npos) << readAll(log);
    }
}

TEST(ServerOptions, ServeRefusesADatabaseNotMigrated)
{
    TempDir dir;
    const std::string log = dir.path() + "/log";
    EXPECT_NE(runAppServer({"serve", "--db", "sqlite:" + dir.path() + "/new.db", "--listen", "127.0.0.1:0"}, log), 0);
    EXPECT_NE(readAll(log).find("migrate"), std::string::npos) << readAll(log);
}

TEST(ServerOptions, ServeNeverCreatesADatabase)
{
    TempDir dir;
    const std::string log = dir.path() + "/log";
    for (const std::string& path : {dir.path() + "/new.db", dir.path() + "/no/such/folder/x.db"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(runAppServer({"serve", "--db", "sqlite:" + path, "--listen", "127.0.0.1:0"}, log), 1);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/no"));
        const std::string text = readAll(log);
        EXPECT_NE(text.find(path), std::string::npos) << text;
        EXPECT_NE(text.find("migrate"), std::string::npos) << text;
    }
    // A file that is there but was never migrated is refused and left as it was.
    const std::string empty = dir.path() + "/empty.db";
    std::ofstream{empty};
    EXPECT_EQ(runAppServer({"serve", "--db", "sqlite:" + empty, "--listen", "127.0.0.1:0"}, log), 1);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST(ServerOptions, PostgresPasswordNeverReachesTheLog)
{
    if (!klv::testsupport::PgTestDatabase::available())
        GTEST_SKIP() << "KLV_TEST_PG_ADMIN_URL não definido";
    klv::testsupport::PgTestDatabase db;
    // The test server trusts every local connection, so any password gets in.
    std::string url = db.url();
    url.insert(url.find("@"), ":s3cret");
    TempDir dir;
    const std::string log = dir.path() + "/log";
    auto server = AppServerProcess::startOn(url);
    ASSERT_TRUE(klv::testsupport::rpcCall(server->port(), "GetParamOrcaEven").ok);
    const std::string text = server->log();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find(":***@"), std::string::npos) << text;
}

}  // namespace
}  // namespace klv::servertest
