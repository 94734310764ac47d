// bench_client_tab: the client tab's look-ups with the country's real reference tables.
//
// MunicipalityExit: leaving dbeCdMuniClie with a municipality of the largest state (the exit
//   handler's whole work: Vd_Municipio with its width adjustment, query and name box).
// NeighbourhoodExit: leaving dbeCdBairClie with one of that municipality's neighbourhoods.
// MunicipalityList: a click on the municipality button of the largest state until its list
//   is shown (the list is then cancelled, outside the measurement); also for a state of one
//   municipality, for the window's own cost.
// Each runs three times; the summary takes the median. Each beside Bare*: the same row(s) read with a plain prepared QSqlQuery on the same shared
// connection (dtmDBGeral). A real klv-appserver serves the demo budget; the reference tables
// (5,570 municipalities, 100,000 neighbourhoods) are added to its SQLite file first.

#include "BenchSupport.h"
#include "ReferenceScale.h"

#include "Cli_klv40317.h"

#include "app/TApplication.h"
#include "db/DBGeral.h"
#include "lookup/TBtnPesquisa.h"
#include "services/Config.h"
#include "services/Presenter.h"
#include "support/AppServerProcess.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

using klv::testsupport::AppServerOptions;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;
using namespace klv::bench;
using klv::framework::TADOIBQuery;

namespace {

// Nothing may wait for a person during a measurement: messages go to stderr and count.
class StderrPresenter final : public klv::framework::IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override
    {
        ++messages;
        std::fprintf(stderr, "erro: %s\n", qPrintable(text));
    }
    void information(QWidget*, const QString& text) override
    {
        ++messages;
        std::fprintf(stderr, "aviso: %s\n", qPrintable(text));
    }
    bool confirm(QWidget*, const QString&) override { return false; }
    int messages = 0;
};

const QString pais = QStringLiteral("0055");
const QString estado = QString::fromLatin1(largestState);
const QString municipio = QStringLiteral("%1").arg(largestStateMunicipalities, 4, 10, QLatin1Char('0'));
const QString bairro = QStringLiteral("0000000017");

Cli_klv40317::TfrmEndeNovoClie* form = nullptr;
StderrPresenter* presenter = nullptr;

void failOnMessage(benchmark::State& state, int before)
{
    if (presenter->messages != before)
        state.SkipWithError("the screen showed a message");
}

// The location boxes as an operator leaves them: country, largest state, its last municipality.
void placeBoxes()
{
    form->dbePais->setText(pais);
    form->dbeEstado->setText(estado);
    form->dbeCdMuniClie->setText(municipio);
    form->dbeCdBairClie->setText(bairro);
}

void MunicipalityExit(benchmark::State& state)
{
    placeBoxes();
    const int before = presenter->messages;
    for (auto _ : state)
        form->dbeCdMuniClie->DoExit();
    failOnMessage(state, before);
    if (form->dbeNmMuniClie->Text().isEmpty())
        state.SkipWithError("no municipality name shown");
}
BENCHMARK(MunicipalityExit)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void NeighbourhoodExit(benchmark::State& state)
{
    placeBoxes();
    const int before = presenter->messages;
    for (auto _ : state)
        form->dbeCdBairClie->DoExit();
    failOnMessage(state, before);
    if (form->dbeBairClie->Text().isEmpty())
        state.SkipWithError("no neighbourhood name shown");
}
BENCHMARK(NeighbourhoodExit)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void MunicipalityList(benchmark::State& state)
{
    // 853: the largest state; 1: the Federal District, for the cost of any list window.
    const int expected = int(state.range(0));
    placeBoxes();
    form->dbeEstado->setText(expected == largestStateMunicipalities ? estado : QStringLiteral("DF"));
    const int before = presenter->messages;
    int shownRows = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        double seconds = 0;
        // The first turn of the list's own event loop: the list is on screen.
        QTimer::singleShot(0, form, [&] {
            seconds = double(clock.nsecsElapsed()) / 1e9;
            if (QDialog* list = form->btpMunicipiClie->listDialog()) {
                shownRows = form->qryMunicipio->RecordCount();
                list->reject();
            }
        });
        clock.start();
        form->btpMunicipiClie->Pesquisar();
        state.SetIterationTime(seconds);
    }
    failOnMessage(state, before);
    if (shownRows != expected)
        state.SkipWithError("the list did not hold the state's municipalities");
}
BENCHMARK(MunicipalityList)
    ->ArgName("rows")
    ->Arg(largestStateMunicipalities)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// --- The bare look-ups on the same connection --------------------------------------------------

// One prepared QSqlQuery, bound, run and read to its last row at every iteration.
void bareLookUp(benchmark::State& state, const QString& sql, const QStringList& values, int expectedRows)
{
    QSqlQuery q(klv::framework::dtmDBGeral().database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        state.SkipWithError(q.lastError().text().toStdString().c_str());
        return;
    }
    int rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec()) {
            state.SkipWithError(q.lastError().text().toStdString().c_str());
            return;
        }
        QStringList read;
        while (q.next())
            read << q.value(0).toString() << q.value(1).toString();
        rows = int(read.size() / 2);
        benchmark::DoNotOptimize(read);
    }
    if (rows != expectedRows)
        state.SkipWithError("the bare look-up did not find the rows");
}

// By key: the plainest statement that finds the same row(s).
void BareMunicipality(benchmark::State& state)
{
    bareLookUp(state,
               QStringLiteral("SELECT CDMUNICIPIO, NMMUNICIPIO FROM MUNICIPIO "
                              "WHERE CDPAIS = ? AND SGESTADO = ? AND CDMUNICIPIO = ?"),
               {pais, estado, municipio}, 1);
}
BENCHMARK(BareMunicipality)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BareNeighbourhood(benchmark::State& state)
{
    bareLookUp(state,
               QStringLiteral("SELECT CDBAIRRO, NMBAIRRO FROM BAIRRO "
                              "WHERE CDPAIS = ? AND SGESTADO = ? AND CDMUNICIPIO = ? AND CDBAIRRO = ?"),
               {pais, estado, municipio, bairro}, 1);
}
BENCHMARK(BareNeighbourhood)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BareMunicipalityList(benchmark::State& state)
{
    bareLookUp(state,
               QStringLiteral("SELECT CDMUNICIPIO, NMMUNICIPIO FROM MUNICIPIO WHERE CDPAIS = ? AND SGESTADO = ? "
                              "ORDER BY CDMUNICIPIO"),
               {pais, estado}, largestStateMunicipalities);
}
BENCHMARK(BareMunicipalityList)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// The screen's own statements (the all-rows flag makes the database walk every row under the
// parent keys), prepared once: what the query component and the screen add on top of them.
QString statementOf(const TADOIBQuery* query)
{
    QString sql = query->SQL();
    for (const QString& name : query->paramNames())
        sql.replace(QLatin1Char(':') + name, QStringLiteral("?"));
    return sql;
}

void BareScreenMunicipality(benchmark::State& state)
{
    // P_CDPAIS, P_SGESTADO, P_CDMUNICIPIO, P_TCDMUNICIPIO in the order they occur.
    bareLookUp(state, statementOf(form->qryMunicipio), {pais, estado, municipio, QStringLiteral("")}, 1);
}
BENCHMARK(BareScreenMunicipality)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BareScreenNeighbourhood(benchmark::State& state)
{
    bareLookUp(state, statementOf(form->qryPesqBairro), {pais, estado, municipio, bairro, QString()}, 1);
}
BENCHMARK(BareScreenNeighbourhood)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BareScreenMunicipalityList(benchmark::State& state)
{
    bareLookUp(state, statementOf(form->qryMunicipio), {pais, estado, QStringLiteral(""), QStringLiteral("T")},
               largestStateMunicipalities);
}
BENCHMARK(BareScreenMunicipalityList)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    const auto app = startOffscreen(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::unique_ptr<AppServerProcess> server;
    auto application = std::make_unique<klv::framework::TApplication>();
    StderrPresenter stderrPresenter;
    presenter = &stderrPresenter;
    application->setPresenter(presenter);
    QTemporaryDir dir;
    ReferenceScale scale;
    try {
        server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--quiet"}});
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench.writer"));
            db.setDatabaseName(QString::fromStdString(server->sqlitePath()));
            if (!db.open())
                throw std::runtime_error(db.lastError().text().toStdString());
            scale = fillReferenceScale(db);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bench.writer"));
        pointDesktopAt(dir, server->port(), server->sqlitePath());
        klv::framework::dtmDBGeral().Open();
        QMainWindow* main = application->MainForm();
        main->resize(1100, 720);
        main->show();
        main->activateWindow();
        QCoreApplication::processEvents();
        Cli_klv40317::CriaEndeNovoClie(QStringLiteral("bench"), QStringLiteral("0001"), QStringLiteral("0000012346"),
                                       QStringLiteral("01"), true, nullptr, nullptr);
        form = Cli_klv40317::frmEndeNovoClie;
        while (form->cdsParamOrcaEven->RecordCount() != 1)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_client_tab: %s\n", e.what());
        return 1;
    }
    std::printf("reference tables: %d countries, %d municipalities, %d neighbourhoods; largest state %s with %d\n",
                scale.countries, scale.municipalities, scale.neighbourhoods, largestState, largestStateMunicipalities);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-40s %11s %11s %7s %13s %7s %5s\n", "measure (us per run)", "screen", "bare key", "ratio",
                "bare screen", "ratio", "aim");
    const struct {
        const char* label;
        const char* screen;
        const char* bareKey;
        const char* bareScreen;
    } rows[] = {
        {"leaving the municipality box", "MunicipalityExit/", "BareMunicipality/", "BareScreenMunicipality/"},
        {"leaving the neighbourhood box", "NeighbourhoodExit/", "BareNeighbourhood/", "BareScreenNeighbourhood/"},
        {"municipality list of the largest state", "MunicipalityList/rows:853/", "BareMunicipalityList/",
         "BareScreenMunicipalityList/"},
    };
    const auto& runs = reporter.perIteration;
    // A run by the start of its name (the rest names repetitions and the manual time).
    auto find = [&runs](const char* prefix) {
        for (auto it = runs.begin(); it != runs.end(); ++it)
            if (it->first.rfind(prefix, 0) == 0)
                return it;
        return runs.end();
    };
    for (const auto& r : rows) {
        const auto screen = find(r.screen), key = find(r.bareKey), same = find(r.bareScreen);
        if (screen == runs.end() || key == runs.end() || same == runs.end())
            continue;
        std::printf("%-40s %11.1f %11.1f %6.2fx %13.1f %6.2fx %4.1fx\n", r.label, screen->second, key->second,
                    screen->second / key->second, same->second, screen->second / same->second, 1.5);
    }
    const auto window = find("MunicipalityList/rows:1/");
    if (window != runs.end())
        std::printf("(a list of one municipality takes %.1f us: the list window's own cost)\n", window->second);
    std::printf("bare key: the plainest statement by key; bare screen: the screen's own statement, prepared once,\n"
                "on a plain QSqlQuery. Both on the same shared connection (SQLite).\n");

    form->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    klv::framework::dtmDBGeral().Close();
    klv::framework::setConfigPath(QString());
    application.reset();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
