/*
 * Turns the text of one INI file into checked settings for the server link, the operator key file
 * and the database, refusing bad values with EConfigError. A reading first settles the path, then
 * parses the file twice: the ini document vouches for the syntax and can say where an entry
 * stands, while QSettings supplies the values. The helpers in the unnamed namespaces carry the
 * range checks and word the refusals. The one state kept between calls is the path given to
 * setConfigPath, so a change of it, or of the file, shows at the next reading.
 */
#include "services/Config.h"

#include "klv/data/config.h"
#include "klv/data/ini.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace klv::framework {

namespace {

// Empty means no file was given. It is read and written without a lock, so set it before other
// threads read the configuration.
QString explicitConfigPath;

// QSettings reads an unquoted value with commas as a list; a path or URL is one text.
QString readText(const QSettings& settings, const QString& key, const QString& fallback = {})
{
    // The fallback stands in for a missing key only: a key present with nothing after the equals
    // sign comes back as empty text, and the callers decide what that means.
    const QVariant v = settings.value(key);
    if (!v.isValid())
        return fallback;
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QLatin1Char(','));
    return v.toString().trimmed();
}

// A URL's password part never reaches a message.
QString withoutPassword(const QString& url)
{
    return QString::fromStdString(klv::data::config::maskPassword(url.toStdString()));
}

// The file in force checked as INI text (a missing file is every default): a file that is not
// INI is refused, not read as defaults.
klv::data::ini::Document checkedIni(const QString& path)
{
    if (!QFileInfo::exists(path))
        return {};
    // Parser errors leave here as EConfigError, so callers have one exception type to handle for a
    // bad file.
    try {
        return klv::data::ini::read(path.toStdString());
    } catch (const klv::data::ini::Error& e) {
        throw EConfigError(std::string("Arquivo de configuração inválido: ") + e.what());
    }
}

// A value of the file that cannot be used, with where it stands in the file.
EConfigError invalidValue(const klv::data::ini::Document& ini, const QString& path, const char* section,
                          const char* key, const std::string& what)
{
    // The entry is null when the key is not in the file; the message then names the file and the
    // section instead of a position.
    const klv::data::ini::Entry* entry = ini.find(section, key);
    return EConfigError("Arquivo de configuração inválido: " +
                        (entry ? klv::data::ini::located(ini.file, *entry, what)
                               : path.toStdString() + ", seção [" + section + "]: " + what) +
                        ".");
}

}  // namespace

void setConfigPath(const QString& path)
{
    explicitConfigPath = path;
}

ConfigLookup lookUpConfig()
{
    const auto search = klv::data::config::findConfigFile(explicitConfigPath.toStdString());
    ConfigLookup lookup;
    lookup.path = QString::fromStdString(search.path);
    lookup.named = search.named;
    lookup.found = search.found;
    for (const std::string& place : search.searched)
        lookup.searched << QString::fromStdString(place);
    return lookup;
}

QString configPath()
{
    // Worked out again at each call, so a caller that needs several values keeps the result in a
    // local; two calls could name different files.
    const QString path = lookUpConfig().path;
    // None anywhere: the user's own place, where one would be written; read as every default.
    return path.isEmpty() ? QString::fromStdString(klv::data::config::configFilePath()) : path;
}

void checkConfigFile()
{
    (void)checkedIni(configPath());
}

namespace {

QString hostIn(const QSettings& settings)
{
    // Tested here because readText gives no fallback for a key that is present but empty: "host="
    // means the default as well.
    const QString host = readText(settings, QStringLiteral("appserver/host"));
    return host.isEmpty() ? QString::fromLatin1(DefaultAppServerHost) : host;
}

int portIn(const QSettings& settings, const klv::data::ini::Document& ini, const QString& path)
{
    const QString text = readText(settings, QStringLiteral("appserver/port"));
    if (text.isEmpty())
        return DefaultAppServerPort;
    bool ok = false;
    const int port = text.toInt(&ok);
    // The whole text must be a number: "8765" passes, while "80a", "0" and "70000" are refused.
    // The text is quoted in the message as it was read.
    if (!ok || port < 1 || port > 65535)
        throw invalidValue(ini, path, "appserver", "port",
                           "porta do servidor de aplicação inválida: \"" + text.toStdString() +
                               "\" (port, de 1 a 65535)");
    return port;
}

}  // namespace

QString WebURL()
{
    // The syntax check comes before QSettings opens the file, and both use this one path, so what
    // was checked is what is read.
    const QString path = configPath();
    (void)checkedIni(path);
    return hostIn(QSettings(path, QSettings::IniFormat));
}

int WebPort()
{
    const QString path = configPath();
    const klv::data::ini::Document ini = checkedIni(path);
    return portIn(QSettings(path, QSettings::IniFormat), ini, path);
}

namespace {

// The [appserver] section being read: its values, and refusals that name the file and the line.
class AppServerSection {
public:
    explicit AppServerSection(const QString& file)
        : file_(file), ini_(checkedIni(file)), settings_(file, QSettings::IniFormat)
    {
    }

    [[nodiscard]] QString text(const char* key) const
    {
        return readText(settings_, QStringLiteral("appserver/") + QLatin1String(key));
    }

    [[nodiscard]] QString host() const { return hostIn(settings_); }
    [[nodiscard]] int port() const { return portIn(settings_, ini_, file_); }

    // Builds the exception and leaves the throw to the caller, which lets the compiler see that
    // the path ends there.
    [[nodiscard]] EConfigError refusal(const char* key, const QString& text, const char* expected) const
    {
        return invalidValue(ini_, file_, "appserver", key,
                            "valor inválido \"" + text.toStdString() + "\" em [appserver] " + key + " (" + expected +
                                ")");
    }

    [[nodiscard]] bool yesOrNo(const char* key) const
    {
        // Case does not matter, and a missing or empty key counts as no. Any other word is
        // refused, so a misspelt "tls=yse" stops with an error instead of quietly turning TLS off.
        const QString value = text(key).toLower();
        for (const char* no : {"", "no", "false", "0", "off", "não", "nao"})
            if (value == QString::fromUtf8(no))
                return false;
        for (const char* yes : {"yes", "true", "1", "on", "sim"})
            if (value == QString::fromUtf8(yes))
                return true;
        throw refusal(key, value, "yes ou no");
    }

    [[nodiscard]] std::chrono::milliseconds seconds(const char* key, std::chrono::milliseconds fallback) const
    {
        const QString value = text(key);
        if (value.isEmpty())
            return fallback;
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0.05 || seconds > 3600)
            throw refusal(key, value, "um prazo em segundos, de 0.05 a 3600");
        return std::chrono::milliseconds(std::llround(seconds * 1000));
    }

    // A file named here, relative to the configuration file's folder.
    [[nodiscard]] QString path(const char* key) const
    {
        // Empty must stay empty, since it means no file was named; resolved, it would become the
        // folder itself. With /etc/klv/klv.ini in force, "operador.key" gives
        // /etc/klv/operador.key, and an absolute name is kept.
        const QString value = text(key);
        if (value.isEmpty())
            return value;
        return QDir::cleanPath(QFileInfo(file_).absoluteDir().absoluteFilePath(value));
    }

private:
    // The order of these members matters: they are initialised as declared, so the syntax check on
    // file_ throws before QSettings is built.
    QString file_;
    klv::data::ini::Document ini_;
    QSettings settings_;
};

}  // namespace

AppServerSettings AppServerSettings::read()
{
    // One section object serves all the values below, so they come from the same path. The key
    // file is only named here; readOperatorKey opens it.
    const AppServerSection section(configPath());
    AppServerSettings s;
    // The address first, as WebURL and WebPort check it: a wrong port is told before the rest.
    s.host = section.host();
    s.port = section.port();
    s.tls = section.yesOrNo("tls");
    s.caFile = section.path("ca_file");
    s.keyFile = section.path("key_file");
    // Each deadline passes its own field as the fallback, so the defaults are written once, in the
    // struct.
    s.connectTimeout = section.seconds("connect_timeout", s.connectTimeout);
    s.sendTimeout = section.seconds("send_timeout", s.sendTimeout);
    s.readTimeout = section.seconds("read_timeout", s.readTimeout);
    s.storeTimeout = section.seconds("store_timeout", s.storeTimeout);
    if (const QString text = section.text("answer_limit_mib"); !text.isEmpty()) {
        bool ok = false;
        const int mib = text.toInt(&ok);
        if (!ok || mib < 1 || mib > 4096)
            throw section.refusal("answer_limit_mib", text, "um tamanho em MiB, de 1 a 4096");
        // Widened before the shift: 64 MiB gives 67108864 bytes, but the top value, 4096, gives
        // 2^32, which does not fit in 32 bits.
        s.answerLimit = std::uint64_t(mib) << 20;
    }
    return s;
}

QString readOperatorKey(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // Both texts go into one arg call, so a "%2" inside the path is not taken for a placeholder.
    const auto refuse = [&](const QString& why) {
        return EConfigError(
            QStringLiteral("O arquivo da chave do operador %1 ([appserver] key_file) %2").arg(path, why).toStdString());
    };
    // Opened first and judged by what was opened, so the file checked is the file read.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because building the message may itself change errno.
        const int error = errno;
        if (error == ENOENT)
            throw refuse(QStringLiteral("não existe. Peça ao administrador do servidor a sua chave e grave-a nesse "
                                        "arquivo, ou corrija key_file."));
        throw refuse(QStringLiteral("não pode ser lido (%1). Verifique o arquivo e as suas permissões.")
                         .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    QFile in;
    struct stat st {};
    // A folder can be opened read-only without error, so the kind of file has to be tested. Until
    // QFile takes the descriptor over, each way out closes it by hand.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw refuse(QStringLiteral("não é um arquivo comum. Grave a chave num arquivo e indique-o em key_file."));
    }
    // Any group or other bit refuses the file: 0600 passes, 0640 leaves 040 and fails. The owner's
    // own bits are not looked at.
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        throw refuse(QStringLiteral("pode ser acessado por outros usuários (permissões %1); a chave não é usada "
                                    "assim. Deixe-o só para o seu dono: chmod 600 %2")
                         .arg(QString::number(st.st_mode & 0777, 8), path));
    }
    // Once this succeeds, QFile owns the descriptor and closes it on every way out, including the
    // throw below.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw refuse(QStringLiteral("não pode ser lido. Verifique o arquivo e as suas permissões."));
    }
    const QByteArray line = in.readLine(4096).trimmed();
    // A key is printable ASCII without blanks: it travels in a header line as it is.
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c > ' ' && c < 0x7f; });
    // The empty test is needed on its own, as all_of is true for an empty line. Trimming has
    // already removed the line end, so only a blank inside the key is refused.
    if (line.isEmpty() || !printable)
        throw refuse(QStringLiteral("não contém uma chave na primeira linha. Grave nele a chave que o administrador do "
                                    "servidor lhe deu, sozinha na primeira linha."));
    return QString::fromLatin1(line);
}

DatabaseSettings DatabaseSettings::sqlite(const QString& path)
{
    // The path is taken as given; whether the file exists is not looked at here.
    DatabaseSettings s;
    s.driver = Driver::SQLite;
    s.path = path;
    return s;
}

DatabaseSettings DatabaseSettings::postgresql(const QString& url)
{
    const QUrl u(url);
    if (!u.isValid() || (u.scheme() != QLatin1String("postgresql") && u.scheme() != QLatin1String("postgres")))
        throw EConfigError(
            QStringLiteral(
                "URL do banco de dados inválida: \"%1\" (esperado postgresql://usuário@servidor:porta/banco).")
                .arg(withoutPassword(url))
                .toStdString());
    if (!u.password().isEmpty())
        throw EConfigError(QStringLiteral("A URL do banco de dados %1 contém uma senha; retire-a e use PGPASSWORD "
                                          "ou o arquivo ~/.pgpass.")
                               .arg(withoutPassword(url))
                               .toStdString());
    DatabaseSettings s;
    s.driver = Driver::PostgreSQL;
    // The text as given is stored, not QUrl's own rendering of it.
    s.url = url;
    return s;
}

DatabaseSettings DatabaseSettings::read()
{
    const QString file = configPath();
    const klv::data::ini::Document ini = checkedIni(file);
    const QSettings settings(file, QSettings::IniFormat);
    // A missing driver key means sqlite, but "driver=" left empty reaches the last throw as an
    // unknown driver.
    const QString driver = readText(settings, QStringLiteral("database/driver"), QStringLiteral("sqlite")).toLower();
    if (driver == QLatin1String("sqlite")) {
        QString path = readText(settings, QStringLiteral("database/path"));
        if (path.isEmpty())
            path = QString::fromStdString(klv::data::config::defaultDatabasePath());
        // cleanPath only tidies the text: "data//x/../klv.db" becomes "data/klv.db", and a
        // relative path stays relative.
        return sqlite(QDir::cleanPath(path));
    }
    if (driver == QLatin1String("postgresql") || driver == QLatin1String("postgres")) {
        const QString url = readText(settings, QStringLiteral("database/url"));
        // Reported at the driver key, which is sure to be in the file on this branch, while url
        // may have no line to point to.
        if (url.isEmpty())
            throw invalidValue(ini, file, "database", "driver", "driver=postgresql pede a url do banco (url=)");
        // postgresql() knows nothing of the file, so its refusal is raised again with the place of
        // the url entry.
        try {
            return postgresql(url);
        } catch (const EConfigError& e) {
            throw invalidValue(ini, file, "database", "url", e.what());
        }
    }
    // An unknown name does not fall back to sqlite; otherwise a misspelt driver would silently
    // open a different, local database.
    throw invalidValue(ini, file, "database", "driver",
                       "banco de dados \"" + driver.toStdString() +
                           "\" desconhecido (driver; use sqlite ou postgresql)");
}

QString DatabaseSettings::describe() const
{
    // Masked even though postgresql() refuses passwords, because url is a public field that can be
    // filled without that check.
    return driver == Driver::SQLite ? path : withoutPassword(url);
}

}  // namespace klv::framework
