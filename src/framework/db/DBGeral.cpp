#include "db/DBGeral.h"

#include "services/Abort.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>

namespace klv::framework {

namespace {

[[noreturn]] void fail(const DatabaseSettings& settings, const QString& why)
{
    throw EDatabaseError(
        QStringLiteral("Não foi possível abrir o banco de dados %1: %2").arg(settings.describe(), why).toStdString());
}

// A value of a libpq connection string, quoted so that blanks and quotes stay inside it.
QString conninfoValue(const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString errorText(const QSqlError& error)
{
    const QString text = error.text().trimmed();
    return text.isEmpty() ? QStringLiteral("erro desconhecido") : text;
}

// Host, port, user and database from the URL; further libpq settings (sslmode, host for a
// socket folder, ...) come as URL parameters.
void connectToPostgres(QSqlDatabase& db, const DatabaseSettings& settings)
{
    const QUrl url(settings.url);
    if (!url.host().isEmpty())
        db.setHostName(url.host());
    if (url.port() > 0)
        db.setPort(url.port());
    if (!url.userName().isEmpty())
        db.setUserName(url.userName(QUrl::FullyDecoded));
    db.setDatabaseName(url.path(QUrl::FullyDecoded).mid(1));
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        bool keyOk = !key.isEmpty();
        for (const QChar c : key)
            keyOk = keyOk && (c.isLetterOrNumber() || c == QLatin1Char('_'));
        if (!keyOk)
            fail(settings, QStringLiteral("parâmetro de conexão inválido na URL."));
        options << key + QLatin1Char('=') + conninfoValue(value);
    }
    db.setConnectOptions(options.join(QLatin1Char(' ')));
}

}  // namespace

TdtmDBGeral& dtmDBGeral()
{
    static TdtmDBGeral instance;
    return instance;
}

void TdtmDBGeral::Open()
{
    DatabaseSettings settings;
    try {
        settings = DatabaseSettings::read();
    } catch (const EConfigError& e) {
        throw EDatabaseError(e.what());
    }
    Open(settings);
}

void TdtmDBGeral::Open(const DatabaseSettings& settings)
{
    Close();
    ++m_generation;
    m_statements.clear();
    const bool sqlite = settings.driver == DatabaseSettings::Driver::SQLite;
    const QString driverName = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driverName))
        fail(settings,
             QStringLiteral("o driver %1 do Qt não está instalado (pacote %2).")
                 .arg(driverName, sqlite ? QStringLiteral("libqt6sql6-sqlite") : QStringLiteral("libqt6sql6-psql")));

    if (sqlite && !QFileInfo(settings.path).isFile())
        fail(settings, QStringLiteral("o arquivo não existe."));

    QSqlDatabase db = QSqlDatabase::addDatabase(driverName, QString::fromLatin1(ConnectionName));
    if (sqlite) {
        db.setDatabaseName(settings.path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        connectToPostgres(db, settings);
    }

    if (!db.open()) {
        const QString why = errorText(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromLatin1(ConnectionName));
        fail(settings, why);
    }

    // SQLite opens lazily: read the schema once so that a file that is no database fails here.
    // PostgreSQL: every transaction of this session is read-only unless a statement says
    // otherwise, which the module's queries never do.
    QSqlQuery probe(db);
    const QString probeSql = sqlite ? QStringLiteral("SELECT COUNT(*) FROM sqlite_master")
                                    : QStringLiteral("SET default_transaction_read_only = on");
    if (!probe.exec(probeSql)) {
        const QString why = errorText(probe.lastError());
        probe = QSqlQuery();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QString::fromLatin1(ConnectionName));
        fail(settings, why);
    }
    m_driver = settings.driver;
}

void TdtmDBGeral::Close()
{
    endReadMoment();
    m_statements.clear();
    if (!QSqlDatabase::contains(QString::fromLatin1(ConnectionName)))
        return;
    ++m_generation;
    {
        QSqlDatabase db = QSqlDatabase::database(QString::fromLatin1(ConnectionName), false);
        db.close();
    }
    QSqlDatabase::removeDatabase(QString::fromLatin1(ConnectionName));
}

bool TdtmDBGeral::Connected() const
{
    return QSqlDatabase::contains(QString::fromLatin1(ConnectionName)) &&
           QSqlDatabase::database(QString::fromLatin1(ConnectionName), false).isOpen();
}

bool TdtmDBGeral::preparedStatement(const QString& sql, std::shared_ptr<QSqlQuery>& statement)
{
    if (const auto found = m_statements.constFind(sql); found != m_statements.constEnd()) {
        statement = *found;
        return true;
    }
    statement = std::make_shared<QSqlQuery>(database());
    statement->setForwardOnly(true);
    if (!statement->prepare(sql))
        return false;
    // A handful of texts in practice; a program that makes texts without end keeps no more.
    constexpr qsizetype kKept = 256;
    if (m_statements.size() >= kKept)
        m_statements.clear();
    m_statements.insert(sql, statement);
    return true;
}

void TdtmDBGeral::forgetStatement(const QString& sql)
{
    m_statements.remove(sql);
}

QSqlDatabase TdtmDBGeral::database() const
{
    if (!Connected())
        throw EDatabaseError("O banco de dados não está conectado.");
    return QSqlDatabase::database(QString::fromLatin1(ConnectionName), false);
}

// --- Read moments ----------------------------------------------------------------------------

// SQLite's read transaction is a snapshot: every read in it sees the database as its first read
// found it. (PostgreSQL's default transactions see each statement's own moment: none is begun.)
quint64 TdtmDBGeral::beginReadMoment()
{
    if (m_moment || m_driver != DatabaseSettings::Driver::SQLite || !Connected())
        return 0;
    QSqlQuery begin(database());
    if (!begin.exec(QStringLiteral("BEGIN")))
        return 0;  // a transaction of someone else's is in progress: the reads go as they come
    m_moment.emplace();
    m_moment->number = ++m_moments;
    return m_moment->number;
}

// A moment ended early (a message was shown) is not the one a later moment's owner ends.
void TdtmDBGeral::endReadMoment(quint64 moment)
{
    if (m_moment && m_moment->number == moment)
        endReadMoment();
}

void TdtmDBGeral::endReadMoment()
{
    if (!m_moment)
        return;
    m_moment.reset();
    if (!Connected())
        return;
    QSqlQuery end(database());
    // Nothing was written in it: whichever ends it, the database is as it was.
    if (!end.exec(QStringLiteral("COMMIT")))
        (void)end.exec(QStringLiteral("ROLLBACK"));
}

const TdtmDBGeral::Answer* TdtmDBGeral::rememberedAnswer(const QString& sql, const BoundValues& values) const
{
    if (!m_moment)
        return nullptr;
    const auto found = m_moment->answers.constFind(sql);
    if (found == m_moment->answers.constEnd())
        return nullptr;
    for (const Remembered& r : *found)
        if (r.values == values)
            return &r.answer;
    return nullptr;
}

void TdtmDBGeral::rememberAnswer(const QString& sql, const BoundValues& values, const QStringList& names,
                                 const QVector<QVector<QVariant>>& rows)
{
    if (!m_moment)
        return;
    // A walk checks a handful of codes again and again; one that meets codes without end keeps
    // no more than this many answers.
    constexpr int kKept = 1024;
    if (m_moment->count >= kKept) {
        m_moment->answers.clear();
        m_moment->count = 0;
    }
    m_moment->answers[sql].push_back(Remembered{values, Answer{names, rows}});
    ++m_moment->count;
}

TReadMoment::TReadMoment() : moment_(dtmDBGeral().beginReadMoment())
{
}

TReadMoment::~TReadMoment()
{
    if (moment_ != 0)
        dtmDBGeral().endReadMoment(moment_);
}

}  // namespace klv::framework
