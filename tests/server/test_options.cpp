// The administrator's side: configuration file, subcommands, no password in the log.

#include "Fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace klv::servertest {
namespace {

using klv::testsupport::runAppServer;
using klv::testsupport::TempDir;

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search in the caller, not as an exception.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ServerOptions, ConfigFileNamesTheSqliteDatabase)
{
    TempDir dir;
    const std::string ini = dir.path() + "/klv.ini";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the server reads it. The folder sub does not exist yet, so migrate has to create
    // it, and the comment after the driver must not become part of its value.
    std::ofstream(ini) << "[appserver]\nhost=127.0.0.1\nport=0\n[database]\ndriver=sqlite   ; the default\npath="
                       << dir.path() << "/sub/klv.db\n";
    const std::string log = dir.path() + "/log";
    ASSERT_EQ(runAppServer({"migrate", "--config", ini}, log), 0) << readAll(log);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/sub/klv.db")) << readAll(log);
    EXPECT_EQ(runAppServer({"seed-demo", "--config", ini}, log), 0) << readAll(log);
    // Mistakes in the call exit 2 with one line that names the mistake and points to --help.
    struct Mistake {
        std::vector<std::string> args;
        // This is the text the message must contain, which need not be the wrong word itself: the
        // role chefe is reported by its option, and the parameter OUTRO by the name that is
        // accepted.
        const char* named;
    };
    const Mistake mistakes[] = {
        {{"dance", "--config", ini}, "dance"},
        {{"migrate", "--config", ini, "--color"}, "--color"},
        {{"migrate", "--config", ini, "--threads", "0"}, "--threads"},
        {{"serve", "extra", "--config", ini}, "extra"},
        {{"migrate", "--db"}, "--db"},
        {{"set-param", "OUTRO", "A", "--config", ini}, "IDETAPENDCLIINF"},
        {{"migrate", "--config", ini, "--trusted-proxies", "127.0.0.1,nginx"}, "nginx"},
        {{"operator", "add", "ana", "--role", "chefe", "--config", ini}, "--role"},
        {{"audit", "--since", "ontem", "--config", ini}, "--since"},
    };
    for (const Mistake& m : mistakes) {
        SCOPED_TRACE(m.named);
        // Without the old log, the single line counted below can only come from this run.
        std::filesystem::remove(log);
        EXPECT_EQ(runAppServer(m.args, log), 2);
        const std::string text = readAll(log);
        EXPECT_NE(text.find(m.named), std::string::npos) << text;
        EXPECT_NE(text.find("; veja klv-appserver --help\n"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

// A file that is not INI, or a value out of its range, is refused naming the file, the line and
// the section.
TEST(ServerOptions, ConfigFileMistakesNameTheFileTheLineAndTheSection)
{
    TempDir dir;
    const std::string ini = dir.path() + "/klv-appserver.ini";
    struct Case {
        const char* name;
        // A std::string, since the binary case holds a zero byte, at which a plain C string would
        // end.
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"a port that is no number", "; comentário\n[appserver]\nhost=127.0.0.1\nport=87x65\n",
         ini + ", linha 4, seção [appserver]: port inválido: 87x65 (de 0 a 65535)"},
        {"a line that is no setting", "[database]\ndriver=sqlite\neste texto não é INI\n",
         ini + ", linha 3, seção [database]: linha sem '='"},
        {"a section not closed", "[appserver\nport=1\n", ini + ", linha 1: seção mal escrita"},
        {"binary data", std::string("[appserver]\nport=\xff\xfe") + '\0' + "\x01\n",
         ini + ", linha 2, seção [appserver]: o arquivo não é texto"},
        {"an unknown driver", "[database]\n\ndriver=oracle\n",
         ini + ", linha 3, seção [database]: driver desconhecido: oracle"},
        {"a threads value out of range", "[appserver]\nthreads=0\n",
         ini + ", linha 2, seção [appserver]: threads inválido"},
    };
    const std::string log = dir.path() + "/log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.text;
        std::filesystem::remove(log);
        EXPECT_EQ(runAppServer({"migrate", "--config", ini}, log), 2);
        EXPECT_NE(readAll(log).find(c.expected), std::string::npos) << readAll(log);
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
    // In the first path only the file is missing, in the second its folders too, so the check on
    // /no shows that serve does not create folders either.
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
    // Opens and closes the file at once, leaving it with zero bytes. The braces matter: with
    // parentheses this would declare a variable called empty.
    std::ofstream{empty};
    EXPECT_EQ(runAppServer({"serve", "--db", "sqlite:" + empty, "--listen", "127.0.0.1:0"}, log), 1);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST(ServerOptions, PostgresPasswordNeverReachesTheLog)
{
    // The skip returns from the test, so the database below is created only where a PostgreSQL
    // server is available.
    if (!klv::testsupport::PgTestDatabase::available())
        GTEST_SKIP() << "KLV_TEST_PG_ADMIN_URL não definido";
    klv::testsupport::PgTestDatabase db;
    // The test server trusts every local connection, so any password gets in.
    std::string url = db.url();
    // Puts the password after the user name, so user@host becomes user:s3cret@host. The address
    // must contain an @, or insert throws.
    url.insert(url.find("@"), ":s3cret");
    TempDir dir;
    const std::string log = dir.path() + "/log";
    auto server = AppServerProcess::startOn(url);
    // An answered call shows that the server got through with this address before its log is read.
    ASSERT_TRUE(klv::testsupport::rpcCall(server->port(), "GetParamOrcaEven").ok);
    const std::string text = server->log();
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // The masked form must be there, which proves that the address was logged and that the check
    // above did not pass merely because nothing was written.
    EXPECT_NE(text.find(":***@"), std::string::npos) << text;
}

}  // namespace
}  // namespace klv::servertest
