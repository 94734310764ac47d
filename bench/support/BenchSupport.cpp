#include "BenchSupport.h"

#include "services/Config.h"

#include "klv/data/layouts.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

namespace klv::bench {

SummaryReporter::SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
        if (!r.error_occurred && r.run_type == Run::RT_Iteration)
            perIteration.emplace(r.run_name.str(), r.GetAdjustedRealTime());  // the first repetition
    // With repetitions, the median stands for the benchmark (the machine may be shared).
    for (const Run& r : runs)
        if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
            perIteration[r.run_name.str()] = r.GetAdjustedRealTime();
}

std::unique_ptr<QApplication> startOffscreen(int& argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto app = std::make_unique<QApplication>(argc, argv);
    quietOffscreenNotes();
    return app;
}

namespace {

QtMessageHandler previousHandler = nullptr;

void dropOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, text);
}

void exec(QSqlQuery& q, const char* what)
{
    if (!q.exec())
        throw std::runtime_error(std::string(what) + ": " + q.lastError().text().toStdString());
}

void insertBudget(QSqlDatabase& db, const BudgetSeed& seed)
{
    QSqlQuery q(db);
    if (!seed.event.isEmpty()) {
        q.prepare(QStringLiteral("INSERT INTO ORCAEVENTO (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, DSORCAEVENTO) "
                                 "VALUES ('0001', ?, '01', ?)"));
        q.bindValue(0, seed.number);
        q.bindValue(1, seed.event);
        exec(q, "ORCAEVENTO");
    }

    QStringList columns;
    QStringList copied;
    for (const auto& f : klv::data::layouts::endeNovoClie()) {
        const QString name = QString::fromStdString(f.name);
        columns << name;
        copied << (name == u"NRORCAEVENTO" ? QStringLiteral("?") : name);
    }
    q.prepare(QStringLiteral("INSERT INTO ENDECLIEORCA (%1) SELECT %2 FROM ENDECLIEORCA WHERE NRORCAEVENTO = "
                             "'0000012347'")
                  .arg(columns.join(u','), copied.join(u',')));
    q.bindValue(0, seed.number);
    exec(q, "ENDECLIEORCA");

    q.prepare(QStringLiteral(
        "INSERT INTO INTECLIEOREV (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, CDINTECLIEOREV, NMINTECLIEOREV, "
        "DSCARGINCLOREV, IDTPINTECLOREV, CDPAIS, SGESTADO, CDMUNICIPIO, DTNASCINCLOREV, NRTEL1INCLOREV, "
        "NRRAM1INCLOREV, NRFAXINCLOREV, NRCELULINCLOREV, IDENDEINCLOREV, DSENDEINCLOREV, NMBAIRINCLOREV, "
        "NRCEPINCLOREV, DSEMAILICLOREV, NMPAIS, NMMUNICIPIO, CDCLIENTE) VALUES ('0001', ?, '01', ?, ?, "
        "'Coordenação', ?, '0055', 'RJ', '0001', '1980-01-01 00:00:00', ?, '12', '2125487071', '21999990000', "
        "'C', 'Av. Atlântica, 1702', 'Copacabana', '22021001', ?, 'Brasil', 'Rio de Janeiro', "
        "'J11222333000181')"));
    const char* levels = "GPDFO";
    for (int i = 1; i <= seed.interlocutors; ++i) {
        q.bindValue(0, seed.number);
        q.bindValue(1, QStringLiteral("%1").arg(i, seed.codeWidth, 10, QLatin1Char('0')));
        q.bindValue(2, QStringLiteral("Interlocutor %1").arg(i));
        q.bindValue(3, QString(QLatin1Char(levels[i % 5])));
        q.bindValue(4, QStringLiteral("212%1").arg(5480000 + i));
        q.bindValue(5, QStringLiteral("pessoa%1@example.com.br").arg(i));
        exec(q, "INTECLIEOREV");
    }
}

}  // namespace

void quietOffscreenNotes()
{
    previousHandler = qInstallMessageHandler(dropOffscreenNotes);
}

void pointDesktopAt(const QTemporaryDir& dir, int appServerPort, const std::string& sqlitePath)
{
    const QString config = dir.filePath(QStringLiteral("klv.ini"));
    {
        QSettings ini(config, QSettings::IniFormat);
        ini.setValue(QStringLiteral("appserver/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("appserver/port"), appServerPort);
        ini.setValue(QStringLiteral("database/driver"), QStringLiteral("sqlite"));
        ini.setValue(QStringLiteral("database/path"), QString::fromStdString(sqlitePath));
    }
    klv::framework::setConfigPath(config);
}

void addBudget(const std::string& sqlitePath, const BudgetSeed& seed)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(QString::fromStdString(sqlitePath));
        if (!db.open())
            throw std::runtime_error("bench database: " + db.lastError().text().toStdString());
        db.transaction();
        insertBudget(db, seed);
        if (!db.commit())
            throw std::runtime_error("bench database commit: " + db.lastError().text().toStdString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}

}  // namespace klv::bench
