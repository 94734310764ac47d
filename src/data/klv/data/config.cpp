#include "klv/data/config.h"

#include <cstdlib>
#include <filesystem>
#include <regex>

namespace klv::data::config {
namespace {

std::string environment(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// $XDG_..._HOME when set, else the folder under the home directory.
std::string userFolder(const char* xdg, const char* underHome)
{
    std::string folder = environment(xdg);
    if (!folder.empty())
        return folder;
    const std::string home = environment("HOME");
    return (home.empty() ? std::string(".") : home) + "/" + underHome;
}

}  // namespace

std::string configFilePath(std::string_view explicitPath)
{
    if (!explicitPath.empty())
        return std::string(explicitPath);
    if (std::string fromEnv = environment("KLV_CONFIG"); !fromEnv.empty())
        return fromEnv;
    return userFolder("XDG_CONFIG_HOME", ".config") + "/klv/klv.ini";
}

ConfigSearch findConfigFile(std::string_view explicitPath, std::string_view systemFile)
{
    ConfigSearch search;
    std::string named(explicitPath);
    if (named.empty())
        named = environment("KLV_CONFIG");
    if (!named.empty()) {
        search.named = true;
        search.searched.push_back(named);
    } else {
        search.searched.push_back(configFilePath());
        search.searched.emplace_back(systemFile);
    }
    for (const std::string& candidate : search.searched) {
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) {
            search.path = candidate;
            search.found = true;
            return search;
        }
    }
    if (search.named)
        search.path = named;
    return search;
}

std::string userDataFolder()
{
    return userFolder("XDG_DATA_HOME", ".local/share") + "/klv";
}

std::string defaultDatabasePath()
{
    return userDataFolder() + "/klv.db";
}

std::string maskPassword(std::string_view address)
{
    std::string s(address);
    // scheme://user:password@host
    static const std::regex userinfo(R"(^([a-zA-Z][a-zA-Z0-9+.-]*://[^:/@?#]*):[^@/?#]*@)");
    s = std::regex_replace(s, userinfo, "$1:***@");
    // ...?password=secret&...
    static const std::regex param(R"(([?&]password=)[^&]*)", std::regex::icase);
    s = std::regex_replace(s, param, "$1***");
    return s;
}

}  // namespace klv::data::config
