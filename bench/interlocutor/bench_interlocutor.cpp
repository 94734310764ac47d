// bench_interlocutor: what the interlocutor tab adds to a walk through its list.
//
// BareMove: a record set without events, loaded with the same 2,000 interlocutors, moved from
//   the first row to the last (the floor).
// ScrollFill: the screen's own list moved the same way; every move fills the tab's detail
//   controls from the new row (and the grid follows).
// ScrollStore: the same walk, each interlocutor put into edit mode and stored once on the way,
//   with every check of the store (country, state and municipality looked up in the reference
//   tables) and the detail controls written back.
// The screen runs offscreen in window mode against a real klv-appserver on a seeded SQLite file,
// whose reference tables the lookups read. The summary prints each walk per row beside the bare
// move and the ratio.

#include "BenchSupport.h"
#include "Cli_klv40317.h"

#include "app/TApplication.h"
#include "db/DBGeral.h"
#include "services/Config.h"
#include "services/Presenter.h"
#include "support/AppServerProcess.h"

#include "klv/data/layouts.h"

#include <QMainWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

using klv::framework::TClientDataSet;
using klv::testsupport::AppServerOptions;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;

namespace {

constexpr int kRows = 2000;
const QString kBudget = QStringLiteral("0000020000");

// Nothing may wait for a person during a measurement: messages go to stderr and count.
class StderrPresenter final : public klv::framework::IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override
    {
        ++errors;
        std::fprintf(stderr, "erro: %s\n", qPrintable(text));
    }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return false; }
    int errors = 0;
};

std::unique_ptr<AppServerProcess> server;
StderrPresenter presenter;
Cli_klv40317::TfrmEndeNovoClie* form = nullptr;
std::unique_ptr<TClientDataSet> bare;

void walk(TClientDataSet& set, bool store)
{
    set.First();
    while (!set.Eof()) {
        if (store) {
            set.Edit();
            set.Post();
        }
        set.Next();
    }
}

void openScreen(QTemporaryDir& dir)
{
    klv::bench::pointDesktopAt(dir, server->port(), server->sqlitePath());
    klv::framework::dtmDBGeral().Open();
    QMainWindow* main = klv::framework::TApplication::instance()->MainForm();
    main->resize(1100, 720);
    main->show();
    main->activateWindow();
    QCoreApplication::processEvents();
    Cli_klv40317::CriaEndeNovoClie(QStringLiteral("bench"), QStringLiteral("0001"), kBudget, QStringLiteral("01"), true,
                                   nullptr, nullptr);
    form = Cli_klv40317::frmEndeNovoClie;
    for (int i = 0; i < 2000 && form->cdsInteclieOrev->RecordCount() != kRows; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (form->cdsInteclieOrev->RecordCount() != kRows)
        throw std::runtime_error("the screen did not load the 2,000 interlocutors");
    form->pgcPadrao->SetActivePage(form->tshInterlocutor);
    QCoreApplication::processEvents();
    // The first store of each row gives it the code of its position; every later one stores
    // the same values again, so each measured walk does the same work.
    walk(*form->cdsInteclieOrev, true);

    bare = std::make_unique<TClientDataSet>();
    bare->setFieldDefs(klv::data::layouts::inteclieOrev());
    bare->loadPacket(form->cdsInteclieOrev->toPacket());
}

void BareMove(benchmark::State& state)
{
    for (auto _ : state)
        walk(*bare, false);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BareMove)->Unit(benchmark::kMillisecond);

void ScrollFill(benchmark::State& state)
{
    for (auto _ : state)
        walk(*form->cdsInteclieOrev, false);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(ScrollFill)->Unit(benchmark::kMillisecond);

void ScrollStore(benchmark::State& state)
{
    const int errorsBefore = presenter.errors;
    for (auto _ : state)
        walk(*form->cdsInteclieOrev, true);
    state.SetItemsProcessed(state.iterations() * kRows);
    if (presenter.errors != errorsBefore || form->cdsInteclieOrev->State() != klv::framework::dsBrowse)
        state.SkipWithError("a store was refused");
}
BENCHMARK(ScrollStore)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto app = klv::bench::startOffscreen(argc, argv);
    klv::bench::initializeRepeated(argc, argv);
    auto application = std::make_unique<klv::framework::TApplication>();
    application->setPresenter(&presenter);
    QTemporaryDir dir;
    try {
        server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--quiet"}});
        klv::bench::addBudget(
            server->sqlitePath(),
            {.number = kBudget, .interlocutors = kRows, .event = QStringLiteral("Feira com dois mil interlocutores")});
        openScreen(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_interlocutor: %s\n", e.what());
        return 1;
    }

    klv::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto bareIt = reporter.perIteration.find("BareMove");
    if (bareIt != reporter.perIteration.end()) {
        const double floorPerRow = bareIt->second * 1000.0 / kRows;
        std::printf("\n%-44s %14s %20s %10s\n", "2,000 interlocutors, per row", "time (us)", "bare move (us)", "ratio");
        const std::pair<const char*, const char*> walks[] = {
            {"ScrollFill", "scroll, detail controls filled"},
            {"ScrollStore", "scroll and store, every check"},
        };
        for (const auto& [name, label] : walks) {
            auto it = reporter.perIteration.find(name);
            if (it == reporter.perIteration.end())
                continue;
            const double perRow = it->second * 1000.0 / kRows;
            std::printf("%-44s %14.2f %20.3f %9.0fx\n", label, perRow, floorPerRow, perRow / floorPerRow);
        }
    }
    if (const auto it = reporter.repetitions.find("ScrollFill");
        it != reporter.repetitions.end() && !it->second.empty()) {
        const double perRow = reporter.time("ScrollFill") * 1000.0 / kRows;
        const auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
        char measured[48];
        std::snprintf(measured, sizeof measured, "%.1f ms for 2,000 rows", reporter.time("ScrollFill"));
        klv::bench::summaryRow("interlocutor walk with the detail controls filled, per row", measured, "each row",
                               perRow, std::min(perRow, *lo * 1000.0 / kRows), std::max(perRow, *hi * 1000.0 / kRows),
                               5.0, false, " us");
    }
    for (QWidget* w : application->forms())
        delete w;
    bare.reset();
    klv::framework::dtmDBGeral().Close();
    klv::framework::setConfigPath(QString());
    application.reset();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
