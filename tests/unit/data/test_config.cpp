// Where the configuration lives and how an address is shown, for both sides of the wire.

#include "klv/data/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace config = klv::data::config;

// Sets (or, with nullopt, removes) an environment variable for one test, restoring it after.
class Env {
public:
    Env(const char* name, std::optional<std::string> value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~Env()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Config, TheFileInForce)
{
    struct Case {
        const char* name;
        const char* explicitPath;
        std::optional<std::string> klvConfig, xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"--config wins", "/etc/klv/a.ini", "/tmp/b.ini", "/x", "/etc/klv/a.ini"},
        {"then $KLV_CONFIG", "", "/tmp/b.ini", "/x", "/tmp/b.ini"},
        {"then $XDG_CONFIG_HOME", "", std::nullopt, "/x", "/x/klv/klv.ini"},
        {"then ~/.config", "", std::nullopt, std::nullopt, "/home/ana/.config/klv/klv.ini"},
        {"an empty variable counts as unset", "", "", "", "/home/ana/.config/klv/klv.ini"},
    };
    const Env home("HOME", "/home/ana");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Env klv("KLV_CONFIG", c.klvConfig);
        const Env xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(config::configFilePath(c.explicitPath), c.expected);
    }
}

// The desktop's search: --config or $KLV_CONFIG (which must exist), else the user's file, then
// the machine's, then none.
TEST(Config, TheDesktopLooksAtTheUsersFileThenTheMachines)
{
    const std::string dir = ::testing::TempDir() + "klv-config-search";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/home/klv");
    const std::string user = dir + "/home/klv/klv.ini";
    const std::string machine = dir + "/etc-klv.ini";
    const Env xdg("XDG_CONFIG_HOME", dir + "/home");
    const Env klv("KLV_CONFIG", std::nullopt);

    auto search = config::findConfigFile({}, machine);
    EXPECT_FALSE(search.found);
    EXPECT_TRUE(search.path.empty());
    EXPECT_EQ(search.searched, (std::vector<std::string>{user, machine}));

    std::ofstream(machine) << "[appserver]\n";
    search = config::findConfigFile({}, machine);
    EXPECT_TRUE(search.found);
    EXPECT_EQ(search.path, machine);

    std::ofstream(user) << "[appserver]\n";
    EXPECT_EQ(config::findConfigFile({}, machine).path, user);

    // A file named is the one, found or not.
    search = config::findConfigFile(dir + "/nao-existe.ini", machine);
    EXPECT_TRUE(search.named);
    EXPECT_FALSE(search.found);
    EXPECT_EQ(search.path, dir + "/nao-existe.ini");
    {
        const Env named("KLV_CONFIG", machine);
        search = config::findConfigFile({}, machine);
        EXPECT_TRUE(search.named);
        EXPECT_EQ(search.path, machine);
    }
    std::filesystem::remove_all(dir);
}

TEST(Config, TheDefaultDatabaseIsInTheUsersDataFolder)
{
    const Env home("HOME", "/home/ana");
    {
        const Env xdg("XDG_DATA_HOME", std::nullopt);
        EXPECT_EQ(config::defaultDatabasePath(), "/home/ana/.local/share/klv/klv.db");
    }
    const Env xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(config::defaultDatabasePath(), "/srv/data/klv/klv.db");
}

TEST(Config, PasswordsAreMasked)
{
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://klv:s3cret@db.example:5432/klv", "postgresql://klv:***@db.example:5432/klv"},
        {"postgres://klv:p%40ss@db.example/klv", "postgres://klv:***@db.example/klv"},
        {"postgresql://klv@db.example/klv?password=s3cret&sslmode=require",
         "postgresql://klv@db.example/klv?password=***&sslmode=require"},
        {"postgresql://klv@db.example/klv?sslmode=require&PASSWORD=s3cret",
         "postgresql://klv@db.example/klv?sslmode=require&PASSWORD=***"},
        {"postgresql://klv@db.example/klv", "postgresql://klv@db.example/klv"},
        {"sqlite:/var/lib/klv/klv.db", "sqlite:/var/lib/klv/klv.db"},
    };
    for (const auto& [url, shown] : cases)
        EXPECT_EQ(config::maskPassword(url), shown);
}

}  // namespace
