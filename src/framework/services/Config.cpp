#include "services/Config.h"

#include "klv/data/config.h"
#include "klv/data/ini.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QUrl>

namespace klv::framework {

namespace {

QString explicitConfigPath;

// QSettings reads an unquoted value with commas as a list; a path or URL is one text.
QString readText(const QSettings& settings, const QString& key, const QString& fallback = {})
{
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
    try {
        return klv::data::ini::read(path.toStdString());
    } catch (const klv::data::ini::Error& e) {
        throw EConfigError(std::string("Arquivo de configuração inválido: ") + e.what());
    }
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
    const QString path = lookUpConfig().path;
    // None anywhere: the user's own place, where one would be written; read as every default.
    return path.isEmpty() ? QString::fromStdString(klv::data::config::configFilePath()) : path;
}

void checkConfigFile()
{
    (void)checkedIni(configPath());
}

QString WebURL()
{
    const QString path = configPath();
    (void)checkedIni(path);
    const QSettings settings(path, QSettings::IniFormat);
    const QString host = readText(settings, QStringLiteral("appserver/host"));
    return host.isEmpty() ? QString::fromLatin1(DefaultAppServerHost) : host;
}

int WebPort()
{
    const QString path = configPath();
    const klv::data::ini::Document ini = checkedIni(path);
    const QSettings settings(path, QSettings::IniFormat);
    const QString text = readText(settings, QStringLiteral("appserver/port"));
    if (text.isEmpty())
        return DefaultAppServerPort;
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        const std::string what = "porta do servidor de aplicação inválida: \"" + text.toStdString() + "\" (port, de 1 a 65535)";
        const klv::data::ini::Entry* entry = ini.find("appserver", "port");
        throw EConfigError("Arquivo de configuração inválido: "
                           + (entry ? klv::data::ini::located(ini.file, *entry, what) : path.toStdString() + ": " + what)
                           + ".");
    }
    return port;
}

DatabaseSettings DatabaseSettings::sqlite(const QString& path)
{
    DatabaseSettings s;
    s.driver = Driver::SQLite;
    s.path = path;
    return s;
}

DatabaseSettings DatabaseSettings::postgresql(const QString& url)
{
    const QUrl u(url);
    if (!u.isValid() || (u.scheme() != QLatin1String("postgresql") && u.scheme() != QLatin1String("postgres")))
        throw EConfigError(QStringLiteral("URL do banco de dados inválida: \"%1\" (esperado postgresql://usuário@servidor:porta/banco).")
                               .arg(withoutPassword(url))
                               .toStdString());
    if (!u.password().isEmpty())
        throw EConfigError(QStringLiteral("A URL do banco de dados %1 contém uma senha; retire-a e use PGPASSWORD "
                                          "ou o arquivo ~/.pgpass.")
                               .arg(withoutPassword(url))
                               .toStdString());
    DatabaseSettings s;
    s.driver = Driver::PostgreSQL;
    s.url = url;
    return s;
}

DatabaseSettings DatabaseSettings::read()
{
    const QString file = configPath();
    (void)checkedIni(file);
    const QSettings settings(file, QSettings::IniFormat);
    const QString driver = readText(settings, QStringLiteral("database/driver"), QStringLiteral("sqlite")).toLower();
    if (driver == QLatin1String("sqlite")) {
        QString path = readText(settings, QStringLiteral("database/path"));
        if (path.isEmpty())
            path = QString::fromStdString(klv::data::config::defaultDatabasePath());
        return sqlite(QDir::cleanPath(path));
    }
    if (driver == QLatin1String("postgresql") || driver == QLatin1String("postgres")) {
        const QString url = readText(settings, QStringLiteral("database/url"));
        if (url.isEmpty())
            throw EConfigError(QStringLiteral("Falta [database] url no arquivo de configuração %1.").arg(file).toStdString());
        return postgresql(url);
    }
    throw EConfigError(QStringLiteral("Banco de dados \"%1\" desconhecido em [database] driver do arquivo de "
                                      "configuração %2 (use sqlite ou postgresql).")
                           .arg(driver, file)
                           .toStdString());
}

QString DatabaseSettings::describe() const
{
    return driver == Driver::SQLite ? path : withoutPassword(url);
}

}  // namespace klv::framework
