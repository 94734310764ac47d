#include "services/Config.h"

#include "klv/data/config.h"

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

namespace {

EConfigError badSetting(const QString& key, const QString& text, const QString& expected, const QString& file)
{
    return EConfigError(QStringLiteral("Valor inválido (\"%1\") em [appserver] %2 do arquivo de configuração %3: %4.")
                            .arg(text, key, file, expected)
                            .toStdString());
}

bool readSwitch(const QSettings& settings, const QString& key, const QString& file)
{
    const QString text = readText(settings, QStringLiteral("appserver/") + key).toLower();
    if (text.isEmpty() || text == QLatin1String("no") || text == QLatin1String("false") || text == QLatin1String("0") ||
        text == QLatin1String("off") || text == QLatin1String("não") || text == QLatin1String("nao"))
        return false;
    if (text == QLatin1String("yes") || text == QLatin1String("true") || text == QLatin1String("1") ||
        text == QLatin1String("on") || text == QLatin1String("sim"))
        return true;
    throw badSetting(key, text, QStringLiteral("use yes ou no"), file);
}

std::chrono::milliseconds readSeconds(const QSettings& settings, const QString& key, std::chrono::milliseconds fallback,
                                      const QString& file)
{
    const QString text = readText(settings, QStringLiteral("appserver/") + key);
    if (text.isEmpty())
        return fallback;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0.05 || seconds > 3600)
        throw badSetting(key, text, QStringLiteral("um prazo em segundos, de 0.05 a 3600"), file);
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// A file named in the configuration, relative to the configuration file's folder.
QString settingPath(const QSettings& settings, const QString& key, const QString& file)
{
    const QString path = readText(settings, QStringLiteral("appserver/") + key);
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QFileInfo(file).absoluteDir().absoluteFilePath(path));
}

}  // namespace

AppServerSettings AppServerSettings::read()
{
    const QString file = configPath();
    const QSettings settings(file, QSettings::IniFormat);
    AppServerSettings s;
    s.tls = readSwitch(settings, QStringLiteral("tls"), file);
    s.caFile = settingPath(settings, QStringLiteral("ca_file"), file);
    s.keyFile = settingPath(settings, QStringLiteral("key_file"), file);
    s.connectTimeout = readSeconds(settings, QStringLiteral("connect_timeout"), s.connectTimeout, file);
    s.sendTimeout = readSeconds(settings, QStringLiteral("send_timeout"), s.sendTimeout, file);
    s.readTimeout = readSeconds(settings, QStringLiteral("read_timeout"), s.readTimeout, file);
    s.storeTimeout = readSeconds(settings, QStringLiteral("store_timeout"), s.storeTimeout, file);
    if (const QString text = readText(settings, QStringLiteral("appserver/answer_limit_mib")); !text.isEmpty()) {
        bool ok = false;
        const int mib = text.toInt(&ok);
        if (!ok || mib < 1 || mib > 4096)
            throw badSetting(QStringLiteral("answer_limit_mib"), text, QStringLiteral("um tamanho em MiB, de 1 a 4096"),
                             file);
        s.answerLimit = std::uint64_t(mib) << 20;
    }
    return s;
}

QString readOperatorKey(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&](const QString& why) {
        return EConfigError(
            QStringLiteral("O arquivo da chave do operador %1 ([appserver] key_file) %2").arg(path, why).toStdString());
    };
    // Opened first and judged by what was opened, so the file checked is the file read.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw refuse(QStringLiteral("não existe. Peça ao administrador do servidor a sua chave e grave-a nesse "
                                        "arquivo, ou corrija key_file."));
        throw refuse(QStringLiteral("não pode ser lido (%1). Verifique o arquivo e as suas permissões.")
                         .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    QFile in;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw refuse(QStringLiteral("não é um arquivo comum. Grave a chave num arquivo e indique-o em key_file."));
    }
    if ((st.st_mode & 077) != 0) {
        ::close(fd);
        throw refuse(QStringLiteral("pode ser acessado por outros usuários (permissões %1); a chave não é usada "
                                    "assim. Deixe-o só para o seu dono: chmod 600 %2")
                         .arg(QString::number(st.st_mode & 0777, 8), path));
    }
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw refuse(QStringLiteral("não pode ser lido. Verifique o arquivo e as suas permissões."));
    }
    const QByteArray line = in.readLine(4096).trimmed();
    // A key is printable ASCII without blanks: it travels in a header line as it is.
    const bool printable = std::all_of(line.begin(), line.end(), [](char c) { return c > ' ' && c < 0x7f; });
    if (line.isEmpty() || !printable)
        throw refuse(QStringLiteral("não contém uma chave na primeira linha. Grave nele a chave que o administrador do "
                                    "servidor lhe deu, sozinha na primeira linha."));
    return QString::fromLatin1(line);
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
