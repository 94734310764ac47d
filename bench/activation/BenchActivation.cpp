// Activation/N: CriaEndeNovoClie in window mode up to the end of the form's first FormActivate.
// Reactivation/N: the same entry while the form is alive and another window of the MDI area
// holds the focus: the form comes forward and loads again.
// PlainForm: the floor's screen part, the form's .ui built with plain Qt widgets and shown in
// the same MDI area.

#include "BenchActivation.h"
#include "BenchSupport.h"

#include "Cli_klv40317.h"

#include "app/TApplication.h"
#include "services/Config.h"
#include "services/Presenter.h"
#include "support/AppServerProcess.h"
#include "ui_PlainEndeNovoClie.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace klv::bench {
namespace {

// Nothing may wait for a person during a measurement: messages go to stderr.
class StderrPresenter final : public klv::framework::IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override { std::fprintf(stderr, "erro: %s\n", qPrintable(text)); }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return false; }
};

struct Stage {
    klv::framework::TApplication application;
    StderrPresenter presenter;
    QTemporaryDir dir;
    // Another window of the MDI area, to take the focus away from the form.
    QMdiSubWindow* other = nullptr;
    QLineEdit* otherBox = nullptr;
};
std::unique_ptr<Stage> stage;
int deferredActivations = 0;

// The load of the budget is complete: its keys, its parameter and its interlocutors are in.
bool loaded(const Cli_klv40317::TfrmEndeNovoClie& form, const QString& budget, int interlocutors)
{
    return form.stNrOrcaEvento == budget && form.cdsParamOrcaEven->RecordCount() == 1 &&
           form.cdsInteclieOrev->RecordCount() == interlocutors;
}

void Activation(benchmark::State& state)
{
    const int interlocutors = int(state.range(0));
    const QString budget = QString::fromLatin1(budgetFor(interlocutors));
    for (auto _ : state) {
        Cli_klv40317::CriaEndeNovoClie(QStringLiteral("bench"), QStringLiteral("0001"), budget, QStringLiteral("01"),
                                       true, nullptr, nullptr);
        Cli_klv40317::TfrmEndeNovoClie* form = Cli_klv40317::frmEndeNovoClie;
        // The activation runs inside the entry when the main window is active; should the
        // platform defer it, the event loop delivers it here.
        if (!loaded(*form, budget, interlocutors)) {
            ++deferredActivations;
            while (!loaded(*form, budget, interlocutors))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.PauseTiming();
        form->Close();  // the next entry creates the form anew
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(Activation)->ArgName("interlocutors")->Arg(0)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

void enter(const QString& budget)
{
    Cli_klv40317::CriaEndeNovoClie(QStringLiteral("bench"), QStringLiteral("0001"), budget, QStringLiteral("01"), true,
                                   nullptr, nullptr);
}

void Reactivation(benchmark::State& state)
{
    const int interlocutors = int(state.range(0));
    const QString budget = QString::fromLatin1(budgetFor(interlocutors));
    QMdiArea* area = stage->application.mdiArea();
    enter(budget);
    for (auto _ : state) {
        state.PauseTiming();
        Cli_klv40317::TfrmEndeNovoClie* form = Cli_klv40317::frmEndeNovoClie;
        QCoreApplication::processEvents();  // the form's own last focus step of its activation
        area->setActiveSubWindow(stage->other);
        stage->otherBox->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
        form->cdsParamOrcaEven->Close();  // so the next load is seen to have happened
        state.ResumeTiming();
        enter(budget);
        if (!loaded(*form, budget, interlocutors)) {
            ++deferredActivations;
            while (!loaded(*form, budget, interlocutors))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    Cli_klv40317::frmEndeNovoClie->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}
BENCHMARK(Reactivation)->ArgName("interlocutors")->Arg(0)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The screen with nothing of the framework: the widgets of the .ui, framed and activated in the
// MDI area as the form is (its size kept, the frame grown around it).
void PlainForm(benchmark::State& state)
{
    QMdiArea* area = stage->application.mdiArea();
    for (auto _ : state) {
        auto* form = new QWidget;
        Ui::PlainEndeNovoClie ui;
        ui.setupUi(form);
        const QSize client = form->size();
        QMdiSubWindow* frame = area->addSubWindow(form);
        frame->setAttribute(Qt::WA_DeleteOnClose);
        frame->show();
        if (QLayout* frameLayout = frame->layout())
            frameLayout->activate();
        frame->resize(client + (frame->size() - form->size()));
        area->setActiveSubWindow(frame);
        benchmark::DoNotOptimize(ui.dbgInter);
        state.PauseTiming();
        frame->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(PlainForm)->Unit(benchmark::kMicrosecond);

}  // namespace

void prepareActivation(int, char**)
{
    stage = std::make_unique<Stage>();
    stage->application.setPresenter(&stage->presenter);
    pointDesktopAt(stage->dir, server->port(), server->sqlitePath());
    QMainWindow* main = stage->application.MainForm();
    stage->otherBox = new QLineEdit;
    stage->other = stage->application.mdiArea()->addSubWindow(stage->otherBox);
    stage->other->show();
    main->resize(1100, 720);
    main->show();
    main->activateWindow();
    QCoreApplication::processEvents();
}

void finishActivation()
{
    if (deferredActivations > 0)
        std::printf("(%d activations ran after the entry returned)\n", deferredActivations);
    for (QWidget* form : stage->application.forms())
        delete form;
    klv::framework::setConfigPath(QString());
    stage.reset();
}

}  // namespace klv::bench
