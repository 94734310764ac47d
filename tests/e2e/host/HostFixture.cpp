/*
 * Starts an application server on SQLite and writes the INI files that point the host at it. Each
 * variant replaces one value and has its own file name, so the main INI stays as written.
 */
#include "HostFixture.h"

#include <QFile>
#include <QTextStream>

namespace klv::e2e {
namespace {

QString writeConfig(const QString& path, int port, const QString& database)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    // Declared after the file, the stream is destroyed first and flushes its text while the file
    // is still open.
    QTextStream out(&f);
    out << "[appserver]\nhost=127.0.0.1\nport=" << port << "\n[database]\ndriver=sqlite\npath=" << database << "\n";
    return path;
}

}  // namespace

HostEnvironment::HostEnvironment()
    : server(klv::testsupport::AppServerProcess::start(klv::testsupport::Backend::Sqlite))
{
    // Written in the body because it needs the started server's port and the folder's path.
    config = writeConfig(QString::fromStdString(dir.path()) + "/klv.ini", server->port(),
                         QString::fromStdString(server->sqlitePath()));
}

QString HostEnvironment::configWithDatabase(const QString& sqlitePath) const
{
    return writeConfig(QString::fromStdString(dir.path()) + "/other.ini", server->port(), sqlitePath);
}

QString HostEnvironment::configWithServerPort(int port) const
{
    return writeConfig(QString::fromStdString(dir.path()) + "/noserver.ini", port,
                       QString::fromStdString(server->sqlitePath()));
}

}  // namespace klv::e2e
