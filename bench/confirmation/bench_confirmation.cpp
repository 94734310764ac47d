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

#include "Cli_klv40317.h"
#include "HostDataSets.h"

#include "app/TApplication.h"
#include "db/DBGeral.h"
#include "klv/data/layouts.h"
#include "net/TNetConnection.h"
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
#include <QTimer>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

#include <unistd.h>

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
    return interlocutors == 20 ? QStringLiteral("0000012347") : QStringLiteral("00000%1").arg(interlocutors, 5, 10, QLatin1Char('0'));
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

void exec(QSqlQuery& q, const char* what)
{
    if (!q.exec())
        throw std::runtime_error(std::string(what) + ": " + q.lastError().text().toStdString());
}

// A budget like the demo's 12347 (same address) with `count` interlocutors.
void addBudget(const std::string& sqlitePath, const QString& budget, int count)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(QString::fromStdString(sqlitePath));
        if (!db.open())
            throw std::runtime_error("bench database: " + db.lastError().text().toStdString());
        db.transaction();
        QSqlQuery q(db);
        QStringList columns, copied;
        for (const auto& f : klv::data::layouts::endeNovoClie()) {
            const QString name = QString::fromStdString(f.name);
            columns << name;
            copied << (name == u"NRORCAEVENTO" ? QStringLiteral("'%1'").arg(budget) : name);
        }
        q.prepare(QStringLiteral("INSERT INTO ENDECLIEORCA (%1) SELECT %2 FROM ENDECLIEORCA WHERE NRORCAEVENTO = "
                                 "'0000012347'")
                      .arg(columns.join(u','), copied.join(u',')));
        exec(q, "ENDECLIEORCA");
        q.prepare(QStringLiteral(
            "INSERT INTO INTECLIEOREV (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, CDINTECLIEOREV, NMINTECLIEOREV, "
            "DSCARGINCLOREV, IDTPINTECLOREV, CDPAIS, SGESTADO, CDMUNICIPIO, DTNASCINCLOREV, NRTEL1INCLOREV, "
            "IDENDEINCLOREV, DSENDEINCLOREV, NMBAIRINCLOREV, NRCEPINCLOREV, DSEMAILICLOREV, NMPAIS, NMMUNICIPIO, "
            "CDCLIENTE) VALUES ('0001', ?, '01', ?, ?, 'Coordenação', ?, '0055', 'RJ', '0001', "
            "'1980-01-01 00:00:00', ?, 'C', 'Av. Atlântica, 1702', 'Copacabana', '22021001', ?, 'Brasil', "
            "'Rio de Janeiro', 'J11222333000181')"));
        const char* levels = "GPDFO";
        for (int i = 1; i <= count; ++i) {
            q.bindValue(0, budget);
            // The code each interlocutor's store gives it: its position, at least two digits.
            q.bindValue(1, QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
            q.bindValue(2, QStringLiteral("Interlocutor %1").arg(i));
            q.bindValue(3, QString(QLatin1Char(levels[i % 5])));
            q.bindValue(4, QStringLiteral("212%1").arg(5480000 + i));
            q.bindValue(5, QStringLiteral("pessoa%1@example.com.br").arg(i));
            exec(q, "INTECLIEOREV");
        }
        if (!db.commit())
            throw std::runtime_error("bench database commit: " + db.lastError().text().toStdString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}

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
BENCHMARK(Confirmation)->ArgName("interlocutors")->Arg(20)->Arg(200)->Arg(2000)->MinTime(2.0)->UseManualTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(SetCliente)->ArgName("interlocutors")->Arg(20)->Arg(200)->Arg(2000)->MinTime(2.0)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps every run's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                perIteration[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> perIteration;  // milliseconds
};

}  // namespace

// The offscreen platform's note on every dialog shown says nothing about the measurement.
QtMessageHandler previousHandler = nullptr;
void quietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, text);
}

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(quietOffscreenNotes);
    benchmark::Initialize(&argc, argv);
    klv::framework::TApplication application;
    QuietPresenter presenter;
    application.setPresenter(&presenter);
    QTemporaryDir dir;
    try {
        server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--quiet"}});
        addBudget(server->sqlitePath(), budgetFor(200), 200);
        addBudget(server->sqlitePath(), budgetFor(2000), 2000);
        const QString config = dir.filePath(QStringLiteral("klv.ini"));
        {
            QSettings ini(config, QSettings::IniFormat);
            ini.setValue(QStringLiteral("appserver/host"), QStringLiteral("127.0.0.1"));
            ini.setValue(QStringLiteral("appserver/port"), server->port());
            ini.setValue(QStringLiteral("database/driver"), QStringLiteral("sqlite"));
            ini.setValue(QStringLiteral("database/path"), QString::fromStdString(server->sqlitePath()));
        }
        klv::framework::setConfigPath(config);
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

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // A run's time by its name up to the argument (the options that follow vary).
    auto timeOf = [&](const std::string& name, int n) -> double {
        const std::string prefix = name + "/interlocutors:" + std::to_string(n) + "/";
        for (const auto& [run, ms] : reporter.perIteration)
            if (run.rfind(prefix, 0) == 0)
                return ms;
        return -1;
    };
    std::printf("\n%-14s %18s %18s %8s %8s\n", "interlocutors", "confirmation (ms)", "SetCliente (ms)", "ratio",
                "aim");
    for (int n : {20, 200, 2000}) {
        const double c = timeOf("Confirmation", n), s = timeOf("SetCliente", n);
        if (c > 0 && s > 0)
            std::printf("%-14d %18.2f %18.2f %7.2fx %7.2fx\n", n, c, s, c / s, 1.5);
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
