#include "services/Config.h"

#include "klv/data/config.h"

#include <QDir>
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

}  // namespace

void setConfigPath(const QString& path)
{
    explicitConfigPath = path;
}

QString configPath()
{
    return QString::fromStdString(klv::data::config::configFilePath(explicitConfigPath.toStdString()));
}

QString WebURL()
{
    const QSettings settings(configPath(), QSettings::IniFormat);
    const QString host = readText(settings, QStringLiteral("appserver/host"));
    return host.isEmpty() ? QString::fromLatin1(DefaultAppServerHost) : host;
}

int WebPort()
{
    const QString path = configPath();
    const QSettings settings(path, QSettings::IniFormat);
    const QString text = readText(settings, QStringLiteral("appserver/port"));
    if (text.isEmpty())
        return DefaultAppServerPort;
    bool ok = false;
    const int port = text.toInt(&ok);
    if (!ok || port < 1 || port > 65535)
        throw EConfigError(QStringLiteral("Porta do servidor de aplicação inválida (\"%1\") em [appserver] port "
                                          "do arquivo de configuração %2.")
                               .arg(text, path)
                               .toStdString());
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
