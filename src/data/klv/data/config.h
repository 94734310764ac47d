#pragma once
// Where the product's configuration and default database live, and how a database address is
// shown: one answer for the desktop and the application server alike.

#include <string>
#include <string_view>
#include <vector>

namespace klv::data::config {

// The INI file in force: `explicitPath` when given (a --config), else $KLV_CONFIG, else
// klv/klv.ini in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
[[nodiscard]] std::string configFilePath(std::string_view explicitPath = {});

// The machine's configuration for every user of the desktop.
inline constexpr const char* systemConfigFile = "/etc/klv/klv.ini";

// Where the desktop's configuration was looked for and what was found: `explicitPath` (a
// --config) or $KLV_CONFIG when given, which must exist; else the user's file, then the
// machine's (`systemFile`), the first that exists.
struct ConfigSearch {
    std::string path;                   // the file to read; empty: none, every default
    bool named = false;                 // given by --config or $KLV_CONFIG
    bool found = false;                 // `path` exists
    std::vector<std::string> searched;  // every place looked at, in order
};
[[nodiscard]] ConfigSearch findConfigFile(std::string_view explicitPath = {},
                                          std::string_view systemFile = systemConfigFile);

// The user's data folder for the product: klv in $XDG_DATA_HOME, else ~/.local/share/klv.
[[nodiscard]] std::string userDataFolder();

// The SQLite file used when [database] names none: klv.db in the user's data folder.
[[nodiscard]] std::string defaultDatabasePath();

// A database address safe to show and log: a postgresql URL's password replaced by "***"
// (user:***@host, ?password=***); anything else as it is.
[[nodiscard]] std::string maskPassword(std::string_view address);

}  // namespace klv::data::config
