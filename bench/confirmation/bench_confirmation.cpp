// bench_confirmation: what a confirmation costs beyond the wire.
//
// Confirmation/N: a dialog-mode confirmation of a budget with N interlocutors, from the click
// on the confirm button to the form closed (offscreen). Every run changes the inscription and
// the address line, so the submission carries the address record and all N interlocutors
// (each with its new client code).
// SetCliente/N: the bare SetCliente of the same changes from a plain TNetConnection, built
// the same way from the budget as the server has it.
// Both against a real klv-appserver on a seeded SQLite file; the summary prints both, their
// ratio, and how the confirmation grows from 200 to 2,000 interlocutors.

#include "BenchSupport.h"
#include "Cli_klv40317.h"
#include "HostDataSets.h"

#include "app/TApplication.h"
#include "db/DBGeral.h"
#include "klv/data/layouts.h"
#include "net/TNetConnection.h"
#include "services/Config.h"
#include "services/Presenter.h"
#include "support/AppServerProcess.h"

#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>

namespace json = boost::json;
using klv::framework::TClientDataSet;
using klv::framework::TNetConnection;
using klv::testsupport::AppServerOptions;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;

namespace {

std::unique_ptr<AppServerProcess> server;
int failures = 0;

QString budgetFor(int interlocutors)
{
    return interlocutors == 20 ? QStringLiteral("0000012347")
                               : QStringLiteral("00000%1").arg(interlocutors, 5, 10, QLatin1Char('0'));
}

// Two inscriptions of the kind the register tests leave alone, taken in turn, so every run
// changes the client code of every interlocutor.
QString nextInscription(const QString& current)
{
    return current == u"900101" ? QStringLiteral("900102") : QStringLiteral("900101");
}
QString addressFor(const QString& inscription)
{
    return QStringLiteral("Av. Atlântica, ") + inscription.right(4);
}

// Nothing may wait for a person during a measurement.
class QuietPresenter final : public klv::framework::IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override
    {
        ++failures;
        std::fprintf(stderr, "erro: %s\n", qPrintable(text));
    }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return false; }
};

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

void Confirmation(benchmark::State& state)
{
    const int interlocutors = int(state.range(0));
    const QString budget = budgetFor(interlocutors);
    klv::host::HostDataSets host;
    for (auto _ : state) {
        host.loadBudget(QStringLiteral("0001"), budget, QStringLiteral("01"));
        double elapsed = -1;
        QTimer::singleShot(0, [&] {
            Cli_klv40317::TfrmEndeNovoClie* f = Cli_klv40317::frmEndeNovoClie;
            while (f->loadCount() == 0 || f->cdsInteclieOrev->RecordCount() != interlocutors)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const QString inscription = nextInscription(f->cdsEndeNovoClieNRINSJURORCA->AsString());
            f->dbeInscricao->setText(inscription);
            f->edtRazSocial->setText(QStringLiteral("Eventos Brasil Ltda."));
            f->dbeEndeClie->setText(addressFor(inscription));
            const auto start = std::chrono::steady_clock::now();
            f->sbtConfirma->Click();
            const auto end = std::chrono::steady_clock::now();
            if (Cli_klv40317::boIdCriado)
                f->Close();  // the confirmation failed: its message went to stderr
            else
                elapsed = seconds(end - start);
        });
        IniProc(QVariantList{QStringLiteral("bench"), QStringLiteral("0001"), budget, QStringLiteral("01"), true,
                             host.addressHandle(), host.interlocutorHandle()});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (elapsed < 0) {
            state.SkipWithError("the confirmation did not close the form");
            return;
        }
        state.SetIterationTime(elapsed);
    }
}
BENCHMARK(Confirmation)
    ->ArgName("interlocutors")
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void SetCliente(benchmark::State& state)
{
    const int interlocutors = int(state.range(0));
    TNetConnection net;
    net.ServerName = QStringLiteral("KLV40317.rdmEndeClieOre");
    net.BeforeConnect = [](TNetConnection& c) {
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = server->port();
    };
    if (!net.Open()) {
        state.SkipWithError("no connection to the application server");
        return;
    }
    TClientDataSet address, people;
    for (auto _ : state) {
        json::value filial = "0001", numero = budgetFor(interlocutors).toStdString().c_str(), seq = "01";
        const auto read = net.Call("GetEndeClie", {&filial, &numero, &seq});
        if (!read.ok) {
            state.SkipWithError("GetEndeClie failed");
            return;
        }
        address.loadPacket(klv::data::dataPacketFromJson(read.value.as_array()[0]));
        people.loadPacket(klv::data::dataPacketFromJson(read.value.as_array()[1]));
        // The changes a confirmation makes: the inscription and the address line, then the
        // client code on every interlocutor.
        const QString inscription = nextInscription(address.FieldByName("NRINSJURORCA").AsString());
        address.Edit();
        address.FieldByName("NRINSJURORCA").setAsString(inscription);
        address.FieldByName("IDTPINJUORCA").setAsString(QStringLiteral("O"));
        address.FieldByName("DSENDECLIORE").setAsString(addressFor(inscription));
        address.Post();
        for (people.First(); !people.Eof(); people.Next()) {
            people.Edit();
            people.FieldByName("CDCLIENTE").setAsString(QStringLiteral("O") + inscription);
            people.Post();
        }
        json::value a = address.DeltaOrNull(), b = people.DeltaOrNull();
        const auto start = std::chrono::steady_clock::now();
        const auto reply = net.Call("SetCliente", {&a, &b});
        const auto end = std::chrono::steady_clock::now();
        if (!reply.ok) {
            state.SkipWithError(reply.error.message.c_str());
            return;
        }
        state.SetIterationTime(seconds(end - start));
    }
}
BENCHMARK(SetCliente)
    ->ArgName("interlocutors")
    ->Arg(20)
    ->Arg(200)
    ->Arg(2000)
    ->MinTime(2.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto app = klv::bench::startOffscreen(argc, argv);
    klv::bench::initializeRepeated(argc, argv);
    klv::framework::TApplication application;
    QuietPresenter presenter;
    application.setPresenter(&presenter);
    QTemporaryDir dir;
    try {
        server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--quiet"}});
        // Two-digit codes: the code each interlocutor's store gives it (its position, at least two digits).
        for (int n : {200, 2000})
            klv::bench::addBudget(server->sqlitePath(), {.number = budgetFor(n), .interlocutors = n, .codeWidth = 2});
        klv::bench::pointDesktopAt(dir, server->port(), server->sqlitePath());
        klv::framework::dtmDBGeral().Open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_confirmation: %s\n", e.what());
        return 1;
    }
    QMainWindow* main = application.MainForm();
    main->resize(1100, 720);
    main->show();
    main->activateWindow();
    QCoreApplication::processEvents();

    klv::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A run's time by its name up to the argument (the options that follow vary).
    auto timeOf = [&](const std::string& name, int n) -> double {
        const std::string prefix = name + "/interlocutors:" + std::to_string(n) + "/";
        for (const auto& [run, ms] : reporter.perIteration)
            if (run.rfind(prefix, 0) == 0)
                return ms;
        return -1;
    };
    std::printf("\n%-14s %18s %18s %8s %8s\n", "interlocutors", "confirmation (ms)", "SetCliente (ms)", "ratio", "aim");
    for (int n : {20, 200, 2000}) {
        const double c = timeOf("Confirmation", n), s = timeOf("SetCliente", n);
        if (c > 0 && s > 0)
            std::printf("%-14d %18.2f %18.2f %7.2fx %7.2fx\n", n, c, s, c / s, 1.5);
    }
    // The full name of a run by its name up to the argument.
    auto nameOf = [&](const std::string& name, int n) {
        const std::string prefix = name + "/interlocutors:" + std::to_string(n) + "/";
        for (const auto& [run, ms] : reporter.perIteration)
            if (run.rfind(prefix, 0) == 0)
                return run;
        return prefix;
    };
    for (int n : {20, 200, 2000}) {
        char measured[48], against[48];
        std::snprintf(measured, sizeof measured, "%.2f ms", timeOf("Confirmation", n));
        std::snprintf(against, sizeof against, "%.2f ms (bare SetCliente)", timeOf("SetCliente", n));
        klv::bench::summaryRatio(
            "confirmation (dialog mode) ÷ bare SetCliente, " + std::to_string(n) + " interlocutors", measured, against,
            reporter.ratio({nameOf("Confirmation", n)}, {nameOf("SetCliente", n)}), 1.5);
    }
    const double c200 = timeOf("Confirmation", 200), c2000 = timeOf("Confirmation", 2000);
    if (c200 > 0 && c2000 > 0)
        std::printf("growth from 200 to 2,000 interlocutors: %.2fx (linear: 10.00x)\n", c2000 / c200);
    if (failures > 0)
        std::printf("(%d error messages were shown during the runs)\n", failures);

    for (QWidget* form : application.forms())
        delete form;
    klv::framework::dtmDBGeral().Close();
    klv::framework::setConfigPath(QString());
    server.reset();
    benchmark::Shutdown();
    return 0;
}
