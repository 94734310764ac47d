// The shared connection and the query component on a real SQLite file and, when the test run
// has one, a throw-away PostgreSQL database. Every case runs once per database.

#include "db/DBGeral.h"
#include "db/TADOIBQuery.h"
#include "db/TQueryDataSource.h"
#include "services/Abort.h"
#include "services/Messages.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using namespace klv::framework;

namespace {

// The country list and check as the screen writes them.
constexpr auto qryPaisSql = R"(SELECT
   CDPAIS, NMPAIS
FROM
   PAIS
WHERE
   (CDPAIS = :P_CDPAIS OR :P_TCDPAIS = 'T')
ORDER BY
   CDPAIS)";

// The three parent keys filter in every use. The last condition serves two: a code with a null
// flag gives one row, and the flag 'T' gives the whole list. A null code matches nothing in SQL,
// so the flag then decides alone.
constexpr auto qryPesqBairroSql = R"(SELECT
   CDBAIRRO,
   NMBAIRRO
FROM
   BAIRRO
WHERE
   (CDPAIS      = :P_CDPAIS     ) AND
   (SGESTADO    = :P_SGESTADO   ) AND
   (CDMUNICIPIO = :P_CDMUNICIPIO) AND
   ((CDBAIRRO = :P_CDBAIRRO) OR (:P_TCDBAIRRO = 'T'))
ORDER BY
   CDBAIRRO)";

// Creates and fills the reference tables through a writable connection of the test's own.
QString fillDatabase(QSqlDatabase db)
{
    // Errors come back as text, and an empty result means that everything was stored. The caller
    // can then report the database's own message.
    QSqlQuery q(db);
    const char* ddl[] = {
        "CREATE TABLE PAIS (CDPAIS VARCHAR(4) NOT NULL PRIMARY KEY, NMPAIS VARCHAR(30))",
        "CREATE TABLE BAIRRO (CDPAIS VARCHAR(4) NOT NULL, SGESTADO VARCHAR(2) NOT NULL, CDMUNICIPIO VARCHAR(4) NOT "
        "NULL,"
        " CDBAIRRO VARCHAR(10) NOT NULL, NMBAIRRO VARCHAR(50), PRIMARY KEY (CDPAIS, SGESTADO, CDMUNICIPIO, CDBAIRRO))",
    };
    for (const char* s : ddl)
        if (!q.exec(QString::fromLatin1(s)))
            return q.lastError().text();
    // Brasil goes in before Argentina though its code is higher, so a list in code order must come
    // from ORDER BY and not from the order of insertion.
    const QStringList paises[] = {
        {"0055", "Brasil"}, {"0054", "Argentina"}, {"0239", "São Tomé e Príncipe"}, {"0351", "Portugal"}};
    for (const QStringList& p : paises) {
        if (!q.prepare(QStringLiteral("INSERT INTO PAIS (CDPAIS, NMPAIS) VALUES (?, ?)")))
            return q.lastError().text();
        // Values are bound by position, so they must be added in the order of the question marks.
        q.addBindValue(p[0]);
        q.addBindValue(p[1]);
        if (!q.exec())
            return q.lastError().text();
    }
    // The codes of SP are stored in reverse order. RJ repeats the code 0000000001, so a query that
    // forgot the parent keys would also return Copacabana.
    const QStringList bairros[] = {{"0055", "SP", "0001", "0000000002", "Moema"},
                                   {"0055", "SP", "0001", "0000000001", "Bela Vista"},
                                   {"0055", "RJ", "0001", "0000000001", "Copacabana"}};
    for (const QStringList& b : bairros) {
        // No columns are named, so the five values must follow the order of the CREATE TABLE.
        if (!q.prepare(QStringLiteral("INSERT INTO BAIRRO VALUES (?, ?, ?, ?, ?)")))
            return q.lastError().text();
        for (const QString& v : b)
            q.addBindValue(v);
        if (!q.exec())
            return q.lastError().text();
    }
    return {};
}

// Reads one column over all rows, in the query's order. It leaves the cursor past the last row, so
// a caller must go back with First before reading a field.
QStringList column(TADOIBQuery& query, const QString& field)
{
    QStringList values;
    for (query.First(); !query.Eof(); query.Next())
        values << query.FieldByName(field).AsString();
    return values;
}

}  // namespace

// One database behind dtmDBGeral for the whole run of the cases.
class QueryTest : public QObject {
    Q_OBJECT
public:
    // The same cases run on either database. The flag only decides how initTestCase prepares it
    // and which cases are skipped.
    explicit QueryTest(bool postgres) : m_postgres(postgres) {}

private:
    bool m_postgres;
    // Holds the SQLite file and is removed with its contents when this object goes, so it has to
    // outlive the shared connection to that file.
    QTemporaryDir m_dir;
    // Set only in a PostgreSQL run. cleanupTestCase needs the name to drop the database again.
    QString m_pgDatabase;
    QString m_pgAdminUrl;

    // Names of the test's own Qt connections. They are apart from the shared connection, which
    // must stay read-only.
    static constexpr const char* writer = "test.writer";
    static constexpr const char* admin = "test.admin";

    // Host, port and user come from the URL, with 5432 when it has no port. The database is given
    // apart, because the same server is opened first on the administration database and then on
    // the new one. The connection stays registered under its name, which is how callers get it
    // back.
    bool openPg(const char* name, const QUrl& url, const QString& database)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QString::fromLatin1(name));
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setUserName(url.userName());
        db.setDatabaseName(database);
        return db.open();
    }

private slots:
    // QTest runs this before the cases. It fills a new database through a writable connection,
    // closes that one, and only then opens the shared connection on the result.
    void initTestCase()
    {
        if (!m_postgres) {
            const QString path = m_dir.filePath(QStringLiteral("ref.db"));
            {
                // This handle must be gone before removeDatabase below, or Qt warns that the
                // connection is still in use. That is why the block ends first.
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QString::fromLatin1(writer));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                const QString error = fillDatabase(db);
                QVERIFY2(error.isEmpty(), qPrintable(error));
                db.close();
            }
            QSqlDatabase::removeDatabase(QString::fromLatin1(writer));
            dtmDBGeral().Open(DatabaseSettings::sqlite(path));
        } else {
            m_pgAdminUrl = qEnvironmentVariable("KLV_TEST_PG_ADMIN_URL");
            if (m_pgAdminUrl.isEmpty())
                QSKIP("KLV_TEST_PG_ADMIN_URL is not set: no PostgreSQL server in this run");
            const QUrl url(m_pgAdminUrl);
            // The process id and a random number keep test runs on one server from choosing the
            // same database name.
            m_pgDatabase = QStringLiteral("klv_test_db_%1_%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QRandomGenerator::global()->bounded(1000000));
            // The URL's path starts with a slash, which is not part of the database name:
            // "/postgres" gives "postgres".
            QVERIFY(openPg(admin, url, url.path().mid(1)));
            QSqlQuery create(QSqlDatabase::database(QString::fromLatin1(admin)));
            // A database name cannot be a bound parameter, so it goes into the text. It is made of
            // fixed letters, underscores and digits, and so needs no quotes.
            QVERIFY2(create.exec(QStringLiteral("CREATE DATABASE %1").arg(m_pgDatabase)),
                     qPrintable(create.lastError().text()));
            {
                QVERIFY(openPg(writer, url, m_pgDatabase));
                const QString error = fillDatabase(QSqlDatabase::database(QString::fromLatin1(writer)));
                QVERIFY2(error.isEmpty(), qPrintable(error));
                QSqlDatabase::database(QString::fromLatin1(writer)).close();
            }
            QSqlDatabase::removeDatabase(QString::fromLatin1(writer));
            // Keeps the server and the login of the administration URL and changes only the
            // database.
            QUrl shared = url;
            shared.setPath(QLatin1Char('/') + m_pgDatabase);
            dtmDBGeral().Open(DatabaseSettings::postgresql(shared.toString()));
        }
        QVERIFY(dtmDBGeral().Connected());
    }

    void cleanupTestCase()
    {
        // Closed first, so that the shared connection no longer uses the database about to be
        // dropped or the file about to be removed.
        dtmDBGeral().Close();
        // A skipped run did not reach the opening of the administration connection, so it has
        // nothing to drop.
        if (m_postgres && QSqlDatabase::contains(QString::fromLatin1(admin))) {
            {
                // The drop goes through the administration connection because PostgreSQL refuses
                // to drop the database a session is connected to. The block ends the query before
                // its connection is removed.
                QSqlQuery drop(QSqlDatabase::database(QString::fromLatin1(admin)));
                // FORCE ends sessions still open on the database, which would otherwise block the
                // drop. A failure is only a warning and does not fail the run.
                if (!drop.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase)))
                    qWarning("could not drop %s: %s", qPrintable(m_pgDatabase), qPrintable(drop.lastError().text()));
                QSqlDatabase::database(QString::fromLatin1(admin)).close();
            }
            QSqlDatabase::removeDatabase(QString::fromLatin1(admin));
        }
    }

    // Each row gives the two parameters and the codes and names expected, in code order. Empty
    // lists stand for a query that finds nothing.
    void countryQuery_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QVariant>("flag");  // invalid: cleared to null
        QTest::addColumn<QStringList>("codes");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("all rows flag") << "" << QVariant(QStringLiteral("T"))
                                       << QStringList{"0054", "0055", "0239", "0351"}
                                       << QStringList{"Argentina", "Brasil", "São Tomé e Príncipe", "Portugal"};
        QTest::newRow("flag ignores the code")
            << "0055" << QVariant(QStringLiteral("T")) << QStringList{"0054", "0055", "0239", "0351"}
            << QStringList{"Argentina", "Brasil", "São Tomé e Príncipe", "Portugal"};
        // An empty flag is not 'T', so only the code's own row comes back.
        QTest::newRow("one code, empty flag")
            << "0239" << QVariant(QString("")) << QStringList{"0239"} << QStringList{"São Tomé e Príncipe"};
        QTest::newRow("one code, null flag") << "0055" << QVariant() << QStringList{"0055"} << QStringList{"Brasil"};
        QTest::newRow("unknown code") << "0001" << QVariant(QString("")) << QStringList{} << QStringList{};
        // Pasted into the statement, this text would close the quotes and match every country. As
        // a bound value it is just a code that nobody has.
        QTest::newRow("injection stays a value")
            << "0055' OR '1'='1" << QVariant(QString("")) << QStringList{} << QStringList{};
        // Had the DELETE run, the count of four at the end of countryQuery would fail.
        QTest::newRow("statement injection stays a value")
            << "x'); DELETE FROM PAIS; --" << QVariant() << QStringList{} << QStringList{};
    }
    void countryQuery()
    {
        QFETCH(QString, code);
        QFETCH(QVariant, flag);
        QFETCH(QStringList, codes);
        QFETCH(QStringList, names);
        TADOIBQuery qry;
        qry.setObjectName(QStringLiteral("qryPais"));
        qry.setSQL(QString::fromUtf8(qryPaisSql));
        // Names are listed once each, in the order in which they appear in the statement.
        QCOMPARE(qry.paramNames(), (QStringList{"P_CDPAIS", "P_TCDPAIS"}));
        qry.Close();
        qry.ParamByName(QStringLiteral("P_CDPAIS")).setAsString(code);
        // Lower case on purpose: parameter names are matched without regard to case. The other
        // branch clears the value to null, which is not the same as empty text.
        if (flag.isValid())
            qry.ParamByName(QStringLiteral("p_tcdpais")).setAsString(flag.toString());
        else
            qry.ParamByName(QStringLiteral("P_TCDPAIS")).Clear();
        qry.Open();
        QCOMPARE(qry.IsEmpty(), codes.isEmpty());
        QCOMPARE(qry.RecordCount(), codes.size());
        QCOMPARE(column(qry, QStringLiteral("CDPAIS")), codes);
        // The field name is in lower case here, and must find NMPAIS all the same.
        QCOMPARE(column(qry, QStringLiteral("nmpais")), names);
        if (!codes.isEmpty()) {
            // The walks above left the cursor past the last row.
            qry.First();
            QCOMPARE(qry.FieldByName(QStringLiteral("NMPAIS")).AsString(), names.first());
        } else {
            // An open query without rows has no current row, shown as -1. Its fields can still be
            // asked for and read as null.
            QCOMPARE(qry.currentRow(), -1);
            QVERIFY(qry.FieldByName(QStringLiteral("NMPAIS")).IsNull());
        }

        // Nothing was written by any of the attempts.
        qry.ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(QStringLiteral("T"));
        // Opening again without a Close must run the statement with the new flag. The code keeps
        // its earlier value, which 'T' makes irrelevant.
        qry.Open();
        QCOMPARE(qry.RecordCount(), 4);
    }

    // Goes through the two ways this statement is used, and then the case where both parameters
    // are null.
    void nullParameterAndNeighbourhoods()
    {
        TADOIBQuery qry;
        qry.setSQL(QString::fromUtf8(qryPesqBairroSql));
        QCOMPARE(qry.paramNames(),
                 (QStringList{"P_CDPAIS", "P_SGESTADO", "P_CDMUNICIPIO", "P_CDBAIRRO", "P_TCDBAIRRO"}));
        qry.ParamByName(QStringLiteral("P_CDPAIS")).setAsString(QStringLiteral("0055"));
        qry.ParamByName(QStringLiteral("P_SGESTADO")).setAsString(QStringLiteral("SP"));
        qry.ParamByName(QStringLiteral("P_CDMUNICIPIO")).setAsString(QStringLiteral("0001"));
        // Validation: a code, the flag cleared to null.
        qry.ParamByName(QStringLiteral("P_CDBAIRRO")).setAsString(QStringLiteral("0000000002"));
        qry.ParamByName(QStringLiteral("P_TCDBAIRRO")).Clear();
        // Clear must leave a null and not an empty text.
        QVERIFY(qry.ParamByName(QStringLiteral("P_TCDBAIRRO")).IsNull());
        qry.Open();
        QCOMPARE(column(qry, QStringLiteral("NMBAIRRO")), QStringList{"Moema"});
        // List: the code cleared to null, the flag "T"; the parent keys still filter.
        qry.Close();
        qry.ParamByName(QStringLiteral("P_CDBAIRRO")).Clear();
        qry.ParamByName(QStringLiteral("P_TCDBAIRRO")).setAsString(QStringLiteral("T"));
        qry.Open();
        // Sorted by code, though stored the other way round, and without the row of RJ, which has
        // the first of these codes.
        QCOMPARE(column(qry, QStringLiteral("CDBAIRRO")), (QStringList{"0000000001", "0000000002"}));
        QCOMPARE(column(qry, QStringLiteral("NMBAIRRO")), (QStringList{"Bela Vista", "Moema"}));
        // Both null: nothing matches.
        qry.ParamByName(QStringLiteral("P_TCDBAIRRO")).Clear();
        qry.Open();
        // Comparing with null is unknown in SQL, so both halves of the last condition fail for
        // every row.
        QVERIFY(qry.IsEmpty());
    }

    // reopen sets the parameters it names (a null text to null), keeps the others and runs the
    // statement again; a name the statement lacks leaves the query closed.
    void reopenSetsTheNamedParameters()
    {
        TADOIBQuery qry;
        qry.setSQL(QString::fromUtf8(qryPesqBairroSql));
        // All five parameters are set at once. The null QString for the flag must arrive as null,
        // as if Clear had been called.
        qry.reopen({{QStringLiteral("P_CDPAIS"), QStringLiteral("0055")},
                    {QStringLiteral("P_SGESTADO"), QStringLiteral("SP")},
                    {QStringLiteral("P_CDMUNICIPIO"), QStringLiteral("0001")},
                    {QStringLiteral("P_CDBAIRRO"), QStringLiteral("0000000002")},
                    {QStringLiteral("P_TCDBAIRRO"), QString()}});
        QVERIFY(qry.ParamByName(QStringLiteral("P_TCDBAIRRO")).IsNull());
        QCOMPARE(column(qry, QStringLiteral("NMBAIRRO")), QStringList{"Moema"});
        // Names only two of the five. The country, state and city set before must still hold, or
        // the list would not be the two rows of SP.
        qry.reopen({{QStringLiteral("P_CDBAIRRO"), QString()}, {QStringLiteral("P_TCDBAIRRO"), QStringLiteral("T")}});
        QCOMPARE(column(qry, QStringLiteral("CDBAIRRO")), (QStringList{"0000000001", "0000000002"}));
        // An unknown name must not leave the previous rows open, where they could be taken for the
        // new answer.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, qry.reopen({{QStringLiteral("P_NAO"), QStringLiteral("x")}}));
        QVERIFY(!qry.Active());
    }

    void parameterUsedTwiceAndQuotedColons()
    {
        TADOIBQuery qry;
        // Colons occur inside a quoted text, a block comment and a line comment, and none of these
        // is a parameter. P_X appears twice in different case and counts as one.
        qry.setSQL(QStringLiteral("SELECT CDPAIS, ':P_NAO -- x' AS LITERAL FROM PAIS /* :P_COMENTARIO */\n"
                                  "WHERE CDPAIS = :P_X OR NMPAIS = :p_x -- :P_LINHA\nORDER BY CDPAIS"));
        QCOMPARE(qry.paramNames(), QStringList{"P_X"});
        // "Portugal" can match only the name column, so the value must reach the second place
        // where the parameter stands.
        qry.ParamByName(QStringLiteral("P_X")).setAsString(QStringLiteral("Portugal"));
        qry.Open();
        QCOMPARE(column(qry, QStringLiteral("CDPAIS")), QStringList{"0351"});
        qry.First();
        // The quoted text comes back unchanged, colon and dashes included: replacing parameters
        // must not touch it.
        QCOMPARE(qry.FieldByName(QStringLiteral("LITERAL")).AsString(), QStringLiteral(":P_NAO -- x"));
        // Now the value matches only the code column. With the run before, this shows that both
        // places get the new value at each opening.
        qry.ParamByName(QStringLiteral("P_X")).setAsString(QStringLiteral("0055"));
        qry.Open();
        QCOMPARE(column(qry, QStringLiteral("CDPAIS")), QStringList{"0055"});
    }

    // Each misuse must raise EDatabaseError: unknown parameter, field of a closed query, unknown
    // column, unnamed parameter, and a statement the database refuses.
    void errorsAreClear()
    {
        TADOIBQuery qry;
        qry.setObjectName(QStringLiteral("qryPais"));
        qry.setSQL(QString::fromUtf8(qryPaisSql));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, (void)qry.ParamByName(QStringLiteral("P_NAO")));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, (void)qry.FieldByName(QStringLiteral("NMPAIS")));  // closed
        qry.ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(QStringLiteral("T"));
        qry.Open();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, (void)qry.FieldByName(QStringLiteral("NMESTADO")));
        // A bare question mark has no name by which ParamByName could set it, so setSQL refuses
        // the statement.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, qry.setSQL(QStringLiteral("SELECT * FROM PAIS WHERE CDPAIS = ?")));

        // The statement is well formed, so setSQL accepts it. The missing table comes out only at
        // Open.
        qry.setSQL(QStringLiteral("SELECT CDPAIS FROM TABELA_INEXISTENTE WHERE CDPAIS = :P_CDPAIS"));
        try {
            qry.Open();
            QFAIL("a query on a missing table opened");
        } catch (const EDatabaseError& e) {
            // The message carries the query's object name, which tells which query failed.
            QVERIFY2(
                QString::fromUtf8(e.what()).startsWith(QStringLiteral("Erro ao consultar o banco de dados (qryPais)")),
                e.what());
        }
        // A failed Open must not leave the query looking open.
        QVERIFY(!qry.Active());
    }

    // A query reads the same names, values and value types as Qt's driver gives for the same
    // statement: texts, whole numbers, fractions, bytes, nulls, a column named through its table.
    void valuesAsTheDriverGivesThem()
    {
        if (m_postgres)
            QSKIP("SQLite's value kinds");
        const QString columns = QStringLiteral(
            "SELECT 1 AS \"N\", 2.5 AS R, 'três' AS T, NULL AS Z, X'0102' AS B, P.CDPAIS, P.NMPAIS FROM PAIS P ");
        // The same statement with positional marks, as Qt's driver takes it, so that both sides
        // run the same SQL.
        const QString sql = columns + QStringLiteral("WHERE P.CDPAIS = ? OR ? = 'T' ORDER BY P.CDPAIS");
        TADOIBQuery qry;
        qry.setSQL(columns + QStringLiteral("WHERE P.CDPAIS = :P_CDPAIS OR :P_T = 'T' ORDER BY P.CDPAIS"));
        qry.ParamByName(QStringLiteral("P_T")).setAsString(QStringLiteral("T"));
        qry.Open();
        QSqlQuery plain(dtmDBGeral().database());
        QVERIFY(plain.prepare(sql));
        // P_CDPAIS was not set in the query above, so the plain statement gets a null of text type
        // in its place. The flag 'T' selects all rows.
        plain.addBindValue(QVariant(QMetaType::fromType<QString>()));
        plain.addBindValue(QStringLiteral("T"));
        QVERIFY2(plain.exec(), qPrintable(plain.lastError().text()));
        QCOMPARE(qry.FieldCount(), plain.record().count());
        for (int c = 0; c < qry.FieldCount(); ++c)
            QCOMPARE(qry.fieldName(c), plain.record().fieldName(c));
        int row = 0;
        while (plain.next()) {
            for (int c = 0; c < qry.FieldCount(); ++c) {
                const QVariant mine = qry.value(row, c), theirs = plain.value(c);
                // Types are compared apart from values because QVariant can call two numbers of
                // different types equal. A whole number read as a fraction would otherwise pass.
                QCOMPARE(mine.metaType(), theirs.metaType());
                QCOMPARE(mine.isNull(), theirs.isNull());
                QCOMPARE(mine, theirs);
            }
            ++row;
        }
        // Shows that the loop did compare the four countries, and did not pass by reading no rows.
        QCOMPARE(row, 4);
        QCOMPARE(qry.RecordCount(), row);
    }

    // The shared connection must refuse a write even when it comes in through Open. The same
    // query, given a SELECT, then works again and still finds the row.
    void connectionIsReadOnly()
    {
        TADOIBQuery qry;
        qry.setSQL(QStringLiteral("DELETE FROM PAIS WHERE CDPAIS = :P_CDPAIS"));
        qry.ParamByName(QStringLiteral("P_CDPAIS")).setAsString(QStringLiteral("0055"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, qry.Open());
        qry.setSQL(QStringLiteral("SELECT CDPAIS FROM PAIS WHERE CDPAIS = :P_CDPAIS"));
        qry.Open();
        QCOMPARE(qry.RecordCount(), 1);
    }

    void modelAndDataSource()
    {
        TADOIBQuery qry;
        qry.setSQL(QString::fromUtf8(qryPaisSql));
        // Labels and width are set while the query is closed and has no columns yet. They are kept
        // by field name and must appear once it opens.
        qry.setDisplayLabel(QStringLiteral("CDPAIS"), QStringLiteral("Código"));
        qry.setDisplayLabel(QStringLiteral("NMPAIS"), QStringLiteral("Nome"));
        qry.setDisplayWidth(QStringLiteral("NMPAIS"), 30);
        qry.ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(QStringLiteral("T"));
        // Placed before the opening, so that it counts the reset of Open as well as that of Close.
        QSignalSpy resets(qry.model(), &QAbstractItemModel::modelReset);
        qry.Open();
        QAbstractItemModel* m = qry.model();
        QCOMPARE(m->rowCount(), 4);
        QCOMPARE(m->columnCount(), 2);
        QCOMPARE(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nome"));
        // Rows count from 0 here: in code order 0054, 0055, 0239, 0351, row 2 is São Tomé.
        QCOMPARE(m->data(m->index(2, 1)).toString(), QStringLiteral("São Tomé e Príncipe"));
        QCOMPARE(qry.displayWidth(QStringLiteral("nmpais")), 30);
        qry.setCurrentRow(2);
        QCOMPARE(qry.FieldByName(QStringLiteral("CDPAIS")).AsString(), QStringLiteral("0239"));
        QCOMPARE(qry.FieldByName(QStringLiteral("CDPAIS")).DisplayLabel(), QStringLiteral("Código"));
        qry.Close();
        QCOMPARE(m->rowCount(), 0);
        // At least one reset for the opening and one for the closing, since the columns themselves
        // come and go.
        QVERIFY(resets.count() >= 2);

        TQueryDataSource dts;
        QVERIFY(!dts.DataSet());
        {
            // The query ends before the data source does. The data source must then hold null and
            // not a pointer to the destroyed query.
            TADOIBQuery shortLived;
            dts.setDataSet(&shortLived);
            QCOMPARE(dts.DataSet(), &shortLived);
        }
        QVERIFY(!dts.DataSet());
    }
};

// Opening failures, whatever the database of the run.
class ConnectionTest : public QObject {
    Q_OBJECT
private slots:
    // A query keeps its statement prepared between openings; it still reads what another
    // connection wrote in between, follows the shared connection to another file, and says so
    // clearly when the connection is closed.
    void statementFollowsTheSharedConnection()
    {
        QTemporaryDir dir;
        // Makes a small database file with one country whose name differs per file, so that the
        // name read tells which file answered. The connection name is used again, so each one is
        // removed before the next.
        auto make = [&](const char* file, const char* name) {
            const QString path = dir.filePath(QString::fromLatin1(file));
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test.maker"));
                db.setDatabaseName(path);
                if (db.open()) {
                    QSqlQuery q(db);
                    q.exec(QStringLiteral("CREATE TABLE PAIS (CDPAIS VARCHAR(4) PRIMARY KEY, NMPAIS VARCHAR(30))"));
                    q.exec(QStringLiteral("INSERT INTO PAIS VALUES ('0055', '%1')").arg(QString::fromLatin1(name)));
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("test.maker"));
            return path;
        };
        const QString first = make("a.db", "Brasil");
        const QString second = make("b.db", "Brazil");
        // Opens the query again without closing it first, which is the path on which a statement
        // kept prepared is reused.
        auto name = [](TADOIBQuery& qry) {
            qry.ParamByName(QStringLiteral("P_CDPAIS")).setAsString(QStringLiteral("0055"));
            qry.ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(QStringLiteral("T"));
            qry.Open();
            QStringList names;
            for (qry.First(); !qry.Eof(); qry.Next())
                names << qry.FieldByName(QStringLiteral("NMPAIS")).AsString();
            return names;
        };
        TADOIBQuery qry;
        qry.setSQL(QString::fromUtf8(qryPaisSql));
        dtmDBGeral().Open(DatabaseSettings::sqlite(first));
        QCOMPARE(name(qry), QStringList{"Brasil"});
        {
            // A second connection writes to the file while the shared one is open on it. The
            // query's next opening must show the new row and not the rows it had.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test.maker"));
            db.setDatabaseName(first);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("INSERT INTO PAIS VALUES ('0054', 'Argentina')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("test.maker"));
        QCOMPARE(name(qry), (QStringList{"Argentina", "Brasil"}));
        // Opening another file without closing the first. The same query object must then read
        // "Brazil", so a statement prepared on the old connection cannot be used any more.
        dtmDBGeral().Open(DatabaseSettings::sqlite(second));
        QCOMPARE(name(qry), QStringList{"Brazil"});
        dtmDBGeral().Close();
        // With no connection the query must fail, even though it was opened several times before.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, qry.Open());
        QVERIFY(!qry.Active());
    }

    // Within a read moment every read sees the database as the first one found it, and the same
    // statement with the same values is answered again with the same rows; a message shown ends
    // the moment at once (the next reads see what was written since), and a moment begun inside
    // another one changes nothing.
    void readMomentSeesOneMomentUntilAMessage()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("moment.db"));
        const QString writerName = QStringLiteral("test.moment.writer");
        {
            // The connection stays registered after this block, and the write lambda finds it
            // again by name.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), writerName);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // As the application server keeps its file: readers never hold a writer up.
            QVERIFY(q.exec(QStringLiteral("PRAGMA journal_mode=WAL")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE PAIS (CDPAIS VARCHAR(4) PRIMARY KEY, NMPAIS VARCHAR(30))")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO PAIS VALUES ('0055', 'Brasil')")));
        }
        // A failed check in here returns only from the lambda, not from the test. The failure is
        // still recorded.
        auto write = [&](const char* sql) {
            QSqlQuery q(QSqlDatabase::database(writerName));
            QVERIFY2(q.exec(QString::fromLatin1(sql)), qPrintable(q.lastError().text()));
        };
        // Runs the query with both values and returns the names found. An empty code with 'T'
        // lists everything, and a code with an empty flag looks for one row.
        auto names = [](TADOIBQuery& qry, const QString& code, const QString& all) {
            qry.reopen({{QStringLiteral("P_CDPAIS"), code}, {QStringLiteral("P_TCDPAIS"), all}});
            QStringList found;
            for (qry.First(); !qry.Eof(); qry.Next())
                found << qry.FieldByName(QStringLiteral("NMPAIS")).AsString();
            return found;
        };
        // Stands in for the message windows: it records error texts and answers no to questions,
        // so the run does not wait for a user.
        struct Shown final : IMessagePresenter {
            QStringList errors;
            void error(QWidget*, const QString& text) override { errors << text; }
            void information(QWidget*, const QString&) override {}
            bool confirm(QWidget*, const QString&) override { return false; }
        } shown;
        setMessagePresenter(&shown);
        // A failed QCOMPARE returns at once, and the presenter is a local object. The guard takes
        // its pointer back on every way out.
        const auto restore = qScopeGuard([] { setMessagePresenter(nullptr); });

        dtmDBGeral().Open(DatabaseSettings::sqlite(path));
        // Two queries over the same statement show that the moment belongs to the shared
        // connection and not to one query object.
        TADOIBQuery list, check;
        list.setSQL(QString::fromUtf8(qryPaisSql));
        check.setSQL(QString::fromUtf8(qryPaisSql));
        const QString all = QStringLiteral("T");
        {
            const TReadMoment moment;
            QVERIFY(dtmDBGeral().inReadMoment());
            // The first read sets what the moment sees: a database with only Brasil.
            QCOMPARE(names(list, QString(""), all), QStringList{"Brasil"});
            // Committed by the other connection, yet hidden from the reads below until the moment
            // ends.
            write("INSERT INTO PAIS VALUES ('0054', 'Argentina')");
            QCOMPARE(names(list, QString(""), all), QStringList{"Brasil"});
            // This query has not run before, so its answer cannot come from kept rows. It must
            // read the database as it was before the insert.
            QCOMPARE(names(check, QStringLiteral("0054"), QString("")), QStringList{});
            QCOMPARE(names(check, QStringLiteral("0055"), QString("")), QStringList{"Brasil"});
            {
                // The end of this inner object must not end the outer moment, which the check
                // after the block confirms.
                const TReadMoment inner;
                QCOMPARE(names(check, QStringLiteral("0054"), QString("")), QStringList{});
            }
            QVERIFY(dtmDBGeral().inReadMoment());
            // Showing the message ends the moment although its object is still in scope. The next
            // read finds Argentina.
            MensErro(QStringLiteral("Código não cadastrado."), false);
            QCOMPARE(shown.errors, QStringList{"Código não cadastrado."});
            QVERIFY(!dtmDBGeral().inReadMoment());
            QCOMPARE(names(list, QString(""), all), (QStringList{"Argentina", "Brasil"}));
            write("DELETE FROM PAIS WHERE CDPAIS = '0054'");
            // With the moment over, each read sees the latest data, so the delete shows at once.
            QCOMPARE(names(check, QStringLiteral("0054"), QString("")), QStringList{});
        }
        // Ended by the message, the first moment leaves the next one to its own owner.
        {
            // The first object has gone by now, after its moment had already ended. This one must
            // start its own, and it sees the state after the delete.
            const TReadMoment next;
            QVERIFY(dtmDBGeral().inReadMoment());
            QCOMPARE(names(list, QString(""), all), QStringList{"Brasil"});
        }
        QVERIFY(!dtmDBGeral().inReadMoment());
        write("INSERT INTO PAIS VALUES ('0351', 'Portugal')");
        // The insert came after the second moment ended, so Portugal is in the list.
        QCOMPARE(names(list, QString(""), all), (QStringList{"Brasil", "Portugal"}));
        dtmDBGeral().Close();
        // Closed through a temporary handle, so that none is left when the connection is removed
        // on the next line.
        QSqlDatabase::database(writerName).close();
        QSqlDatabase::removeDatabase(writerName);
    }

    void missingFileIsRefusedClearly()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nao-existe.db"));
        try {
            dtmDBGeral().Open(DatabaseSettings::sqlite(path));
            QFAIL("a missing file opened");
        } catch (const EDatabaseError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(QStringLiteral("Não foi possível abrir o banco de dados")), e.what());
            // The path in the message tells the user which file was looked for.
            QVERIFY(message.contains(path));
        }
        QVERIFY(!dtmDBGeral().Connected());
        // After a failed opening nobody may get a connection: database() throws and does not
        // return an unusable one.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, (void)dtmDBGeral().database());
        QVERIFY(!QFile::exists(path));  // read-only: nothing created
    }

    void notADatabaseIsRefused()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("texto.db"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The bytes do not have the header of an SQLite file. SQLite does not read a file until it
        // is first used, so a refusal here means that Open itself reads from it.
        f.write(QByteArray(4096, 'x'));
        f.close();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, dtmDBGeral().Open(DatabaseSettings::sqlite(path)));
        QVERIFY(!dtmDBGeral().Connected());
    }

    void unknownPostgresDatabase()
    {
        const QString adminUrl = qEnvironmentVariable("KLV_TEST_PG_ADMIN_URL");
        if (adminUrl.isEmpty())
            QSKIP("KLV_TEST_PG_ADMIN_URL is not set: no PostgreSQL server in this run");
        QUrl url(adminUrl);
        // The server and login are those of the administration URL, so the missing database is the
        // only reason to fail. The message must name it.
        url.setPath(QStringLiteral("/klv_nao_existe"));
        try {
            dtmDBGeral().Open(DatabaseSettings::postgresql(url.toString()));
            QFAIL("an unknown database opened");
        } catch (const EDatabaseError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("klv_nao_existe")), e.what());
        }
        QVERIFY(!dtmDBGeral().Connected());
    }
};

int main(int argc, char** argv)
{
    // Set before QApplication is made, since Qt picks its platform there. A value already in the
    // environment is kept, so a run can still use a real screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A crash report attaches a debugger, which hangs here until the test times out.
    if (qEnvironmentVariableIsEmpty("QTEST_DISABLE_STACKTRACE"))
        qputenv("QTEST_DISABLE_STACKTRACE", "1");
    QApplication app(argc, argv);
    // Failures of the three runs are added up, so the exit code is 0 only when all of them pass.
    int failures = 0;
    // The PostgreSQL half goes last: a skipped initTestCase ends QTest's run of later objects.
    {
        // Each object lives in its own block and ends before the next one starts. They all use the
        // one shared connection, which this object leaves closed.
        ConnectionTest connection;
        failures += QTest::qExec(&connection, argc, argv);
    }
    {
        QueryTest sqlite(false);
        failures += QTest::qExec(&sqlite, argc, argv);
    }
    {
        QueryTest postgres(true);
        failures += QTest::qExec(&postgres, argc, argv);
    }
    return failures;
}

#include "test_db.moc"
