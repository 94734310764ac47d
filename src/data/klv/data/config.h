#pragma once
// Where the product's configuration and default database live, and how a database address is
// shown: one answer for the desktop and the application server alike.

#include <string>
#include <string_view>

namespace klv::data::config {

// The INI file in force: `explicitPath` when given (a --config), else $KLV_CONFIG, else
// klv/klv.ini in the user's configuration folder ($XDG_CONFIG_HOME, else ~/.config).
[[nodiscard]] std::string configFilePath(std::string_view explicitPath = {});

// The SQLite file used when [database] names none: klv/klv.db in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share).
[[nodiscard]] std::string defaultDatabasePath();

// A database address safe to show and log: a postgresql URL's password replaced by "***"
// (user:***@host, ?password=***); anything else as it is.
[[nodiscard]] std::string maskPassword(std::string_view address);

}  // namespace klv::data::config
