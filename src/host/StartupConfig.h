#pragma once
// What the host says about its configuration before it opens: nothing when it read a file;
// where it looked when there is none anywhere (it goes on with the defaults); a refusal when
// the file it was given is missing or is not INI. A host started from a menu has no terminal,
// so the host shows these on screen as well as on stderr.

#include <QString>

namespace klv::host {

struct ConfigNotice {
    enum class Kind { None, Defaults, Refused };
    Kind kind = Kind::None;
    QString text;
    int exitCode = 0;  // with Refused: 2 for a --config that is not there, else 1
};

// The configuration in force (klv::framework::lookUpConfig) checked; `fromCommandLine`: the
// file was given by --config.
[[nodiscard]] ConfigNotice checkStartupConfig(bool fromCommandLine);

// Says what checkStartupConfig found, on stderr and, when `onScreen`, in a message box the
// operator closes. Returns 0 to go on, else the exit code.
[[nodiscard]] int announceStartupConfig(bool fromCommandLine, bool onScreen);

}  // namespace klv::host
