// The screen's load at its first activation, offscreen, against a real klv-appserver on a
// seeded SQLite database: budgets with 0, 20 and 2,000 interlocutors. Beside it, the two bare
// round trips (GetEndeClie, GetParamOrcaEven) from a plain keep-alive client, and the ratio.

#include "Cli_klv40317.h"

#include "app/TApplication.h"
#include "services/Config.h"
#include "services/Presenter.h"
#include "support/AppServerProcess.h"

#include <QApplication>
#include <QMainWindow>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace klv::framework;
using klv::testsupport::AppServerProcess;

namespace {

// Lets the screen run with nobody at it: a question is answered yes at once, information is
// dropped, and an error goes to stderr without stopping the run.
class SilentPresenter final : public IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override { std::fprintf(stderr, "erro: %s\n", qPrintable(text)); }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
};

// Started in main before any benchmark runs, since the seeding needs its database path and the
// round trips its port. main also ends it, before static objects are destroyed.
std::unique_ptr<AppServerProcess> server;

// Maps a benchmark argument to a budget that holds that many interlocutors. Any count other than 0
// or 20 gets the large budget, so a new argument needs its own case: the screen benchmark waits
// until the row count equals the argument.
const char* budgetFor(int interlocutors)
{
    switch (interlocutors) {
    case 0:
        return "0000012346";
    case 20:
        return "0000012347";
    default:
        return "0000099999";
    }
}

// A budget with 2,000 interlocutors, written straight into the server's SQLite file.
void seedLargeBudget()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
    // The server gives its database with a "sqlite:" prefix, while the Qt driver wants a bare
    // path: "sqlite:/tmp/a.db" becomes "/tmp/a.db".
    db.setDatabaseName(QString::fromStdString(server->database()).mid(int(qstrlen("sqlite:"))));
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    QSqlQuery q(db);
    // One transaction for all the inserts spares SQLite a commit per row. The server's own
    // connection sees the rows once the commit at the end has gone through.
    db.transaction();
    q.exec(QStringLiteral("INSERT INTO ENDECLIEORCA (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, DSENDECLIORE, CDPAIS) "
                          "VALUES ('0001', '0000099999', '01', 'Rua Grande, 1', '0055')"));
    // Prepared once and run 2,000 times. The three values are bound by position, so the
    // addBindValue calls must keep the order of the question marks: code, name, mail address.
    q.prepare(QStringLiteral("INSERT INTO INTECLIEOREV (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, CDINTECLIEOREV, "
                             "NMINTECLIEOREV, DSCARGINCLOREV, IDTPINTECLOREV, NRTEL1INCLOREV, DSEMAILICLOREV) "
                             "VALUES ('0001', '0000099999', '01', ?, ?, 'Convidado', 'O', '(11) 3000-0000', ?)"));
    for (int i = 1; i <= 2000; ++i) {
        // Four digits with leading zeros: 7 becomes "0007" and 2000 stays "2000", so each row has
        // its own code.
        q.addBindValue(QString::number(i).rightJustified(4, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("Pessoa %1").arg(i));
        q.addBindValue(QStringLiteral("pessoa%1@example.com.br").arg(i));
        if (!q.exec())
            throw std::runtime_error(q.lastError().text().toStdString());
    }
    db.commit();
}

// Times the span from the call that opens the screen until its data is there. Closing the screen
// is left out of the figure.
void BM_EntryToFirstActivation(benchmark::State& state)
{
    const int interlocutors = int(state.range(0));
    const QString budget = QString::fromLatin1(budgetFor(interlocutors));
    for (auto _ : state) {
        Cli_klv40317::CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), budget, QStringLiteral("01"), true,
                                       nullptr, nullptr);
        auto* form = Cli_klv40317::frmEndeNovoClie;
        // The activation normally runs inside the entry; wait for it should the platform defer it.
        while (form->cdsInteclieOrev->RecordCount() != interlocutors || form->stNrOrcaEvento != budget
               || form->cdsParamOrcaEven->RecordCount() != 1)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.PauseTiming();
        form->Close();
        // Deferred deletions are sent explicitly, as processEvents alone does not deliver them
        // when called outside a running event loop. What the close put off is thus destroyed
        // before the next iteration opens a screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EntryToFirstActivation)->Arg(0)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_BareRoundTrips(benchmark::State& state)
{
    const std::string budget = budgetFor(int(state.range(0)));
    // Opened once before the loop, so connecting is not part of the time per iteration.
    klv::testsupport::HttpConnection connection(server->port());
    for (auto _ : state) {
        // The same branch, budget and sequence the screen is opened with, one call after the other
        // on the same connection.
        auto ende = klv::testsupport::rpcCall(connection, "GetEndeClie", {"0001", budget, "01"});
        auto param = klv::testsupport::rpcCall(connection, "GetParamOrcaEven");
        if (!ende.ok || !param.ok)
            state.SkipWithError("the server refused a call");
        benchmark::DoNotOptimize(ende);
        benchmark::DoNotOptimize(param);
    }
}
BENCHMARK(BM_BareRoundTrips)->Arg(0)->Arg(20)->Arg(2000)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each run's mean time, for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates and runs without iterations are skipped. A later run with the same name
        // replaces the earlier one, and the time is in the benchmark's own unit, here
        // milliseconds.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                means[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> means;
};

}  // namespace

int main(int argc, char** argv)
{
    // Qt reads the variable when QApplication is built, so it must be set before that. A platform
    // chosen by the user stays in force.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    TApplication application;
    SilentPresenter presenter;
    application.setPresenter(&presenter);
    application.MainForm()->resize(1000, 800);
    application.MainForm()->show();

    // The order matters: the seeding writes into the started server's file, and the settings below
    // need its port.
    server = AppServerProcess::start(klv::testsupport::Backend::Sqlite);
    seedLargeBudget();
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("klv.ini"));
    {
        // The inner block ends the life of ini, which writes the file out before setConfigPath
        // points the application to it.
        QSettings ini(config, QSettings::IniFormat);
        ini.setValue(QStringLiteral("appserver/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("appserver/port"), server->port());
    }
    setConfigPath(config);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Pairs the two benchmarks by the argument at the end of their names. A pair is passed over
    // when a filter left one half out or the bare time is zero, which would be the divisor.
    for (const char* n : {"0", "20", "2000"}) {
        const auto screen = reporter.means.find(std::string("BM_EntryToFirstActivation/") + n);
        const auto bare = reporter.means.find(std::string("BM_BareRoundTrips/") + n);
        if (screen != reporter.means.end() && bare != reporter.means.end() && bare->second > 0)
            std::printf("%4s interlocutores: tela %.3f ms, chamadas puras %.3f ms, razão %.1f\n", n, screen->second,
                        bare->second, screen->second / bare->second);
    }
    benchmark::Shutdown();
    setConfigPath(QString());
    server.reset();
    return 0;
}
