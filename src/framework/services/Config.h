#pragma once
// The product's configuration: one INI file, read afresh at every call.
//
//   [appserver]  host=127.0.0.1  port=8765  (and the link's settings: AppServerSettings)
//   [database]   driver=sqlite|postgresql  path=FILE (sqlite)  url=postgresql://user@host:port/db
//
// The file is the one given by setConfigPath() (a host's --config), else $KLV_CONFIG, else
// klv/klv.ini in the user's configuration folder, else the machine's /etc/klv/klv.ini. A missing
// file means every default; a file that is not INI is refused (EConfigError).

#include "klvframework_export.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace klv::framework {

// A configuration value that cannot be used; the message names the file and the key.
class KLVFRAMEWORK_EXPORT EConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets the configuration file (empty: back to $KLV_CONFIG, the user's file, the machine's).
KLVFRAMEWORK_EXPORT void setConfigPath(const QString& path);
// The configuration file in force now.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString configPath();

// Where the configuration was looked for: the file given by setConfigPath() or $KLV_CONFIG,
// else the user's klv/klv.ini, then the machine's /etc/klv/klv.ini.
struct KLVFRAMEWORK_EXPORT ConfigLookup {
    QString path;          // the file in force; empty: none, every default
    bool named = false;    // given (--config or $KLV_CONFIG): it must exist
    bool found = false;    // path exists
    QStringList searched;  // each place looked at, in order
};
[[nodiscard]] KLVFRAMEWORK_EXPORT ConfigLookup lookUpConfig();

// The file in force read as INI: a file that is not INI throws EConfigError naming the file and
// the line (every reading below checks it too). A missing file is every default.
KLVFRAMEWORK_EXPORT void checkConfigFile();

inline constexpr const char* DefaultAppServerHost = "127.0.0.1";
inline constexpr int DefaultAppServerPort = 8765;

// The application server's host ([appserver] host), default 127.0.0.1.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString WebURL();
// The application server's port ([appserver] port), default 8765. A value that is not a port
// number (1 to 65535) throws EConfigError.
[[nodiscard]] KLVFRAMEWORK_EXPORT int WebPort();

// [appserver]: how the desktop reaches the server.
//   host=… port=…              as WebURL() and WebPort() read them
//   tls=yes                    TLS, the server's certificate verified for `host`
//   ca_file=/etc/klv/ca.pem    the authorities to verify it by (default: the system's trust store)
//   key_file=operador.key      the file holding this operator's key (sent with every call)
//   connect_timeout=5  send_timeout=10  read_timeout=10  store_timeout=30   seconds
//   answer_limit_mib=64        the largest answer accepted
// The deadlines: connecting (name, TCP, TLS); writing a call; the answer of a call that reads;
// the answer of a call that stores changes (SetCliente). A relative file name is taken from the
// configuration file's folder.
struct KLVFRAMEWORK_EXPORT AppServerSettings {
    // A connection takes its address from the same reading as the rest, so the file is read once.
    QString host = QString::fromLatin1(DefaultAppServerHost);
    int port = DefaultAppServerPort;
    bool tls = false;
    QString caFile;   // empty: the system's trust store
    QString keyFile;  // empty: no operator key
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(5)};
    std::chrono::milliseconds sendTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds readTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds storeTimeout{std::chrono::seconds(30)};
    std::uint64_t answerLimit = std::uint64_t(64) << 20;

    // Reads [appserver] from configPath(). Throws EConfigError for a value that is not one
    // (the message names the file and the key).
    [[nodiscard]] static AppServerSettings read();
};

// The operator key held in the file `path` (its first line). Throws EConfigError when the file
// is missing or unreadable, when its group or other users have any access to it (as ssh refuses
// a private key), or when it holds no key; the message names the file and what to do, and never
// holds the key.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString readOperatorKey(const QString& path);

// The [database] section. Holds no password: PostgreSQL takes it from PGPASSWORD or ~/.pgpass.
struct KLVFRAMEWORK_EXPORT DatabaseSettings {
    enum class Driver { SQLite, PostgreSQL };
    Driver driver = Driver::SQLite;
    QString path;  // SQLite file
    QString url;   // postgresql://user@host:port/dbname[?param=value...], no password

    // Reads [database] from configPath(). Default: SQLite at klv/klv.db in the user's data
    // folder. Throws EConfigError for an unknown driver or a URL that carries a password (the
    // message never repeats the password).
    [[nodiscard]] static DatabaseSettings read();
    // The same checks on values given directly (hosts and tests).
    [[nodiscard]] static DatabaseSettings sqlite(const QString& path);
    [[nodiscard]] static DatabaseSettings postgresql(const QString& url);

    // Where the data is, for messages: the file, or the URL without any password.
    [[nodiscard]] QString describe() const;
};

}  // namespace klv::framework
