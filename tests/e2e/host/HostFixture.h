#pragma once
// A real klv-appserver on a seeded SQLite file and an INI file pointing the host at both.

#include "support/AppServerProcess.h"

#include <QString>

#include <memory>

namespace klv::e2e {

struct HostEnvironment {
    HostEnvironment();
    std::unique_ptr<klv::testsupport::AppServerProcess> server;
    klv::testsupport::TempDir dir;
    QString config;  // the INI file

    // Another INI in the same folder with the given [database] path (for refusal cases).
    [[nodiscard]] QString configWithDatabase(const QString& sqlitePath) const;
    // Another INI with the fixture's database and the given application-server port.
    [[nodiscard]] QString configWithServerPort(int port) const;
};

}  // namespace klv::e2e
