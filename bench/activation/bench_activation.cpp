// bench_activation: what the screen's load at activation costs beyond the wire.
//
// Activation/N: from CriaEndeNovoClie in window mode to the end of the form's first
// FormActivate, for a budget with N interlocutors (offscreen).
// RoundTrips/N: the two bare calls of that load (GetEndeClie + GetParamOrcaEven) from a plain
// TNetConnection on one keep-alive connection.
// Reactivation/N: the entry again on the live form, after another window held the focus.
// PlainForm: the form's .ui built with plain Qt widgets and shown in the same MDI area.
// All run against a real klv-appserver on a seeded SQLite file. The summary prints, for each
// N, the entry against the two bare round trips, the re-activation against them (aim <= 1.3x)
// and the entry against the floor PlainForm + RoundTrips/N (aim <= 1.3x).

#include "BenchActivation.h"

#include "net/TNetConnection.h"
#include "support/AppServerProcess.h"

#include "klv/data/layouts.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace json = boost::json;
using klv::framework::TNetConnection;
using klv::testsupport::AppServerOptions;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;

namespace klv::bench {

std::unique_ptr<AppServerProcess> server;

const char* budgetFor(int interlocutors)
{
    switch (interlocutors) {
    case 0: return "0000012346";   // demo budget without an address
    case 20: return "0000012347";  // demo budget with twenty
    case 200: return "0000020200"; // added below
    default: return "0000020000";  // added below
    }
}

namespace {

void exec(QSqlQuery& q, const char* what)
{
    if (!q.exec())
        throw std::runtime_error(std::string(what) + ": " + q.lastError().text().toStdString());
}

// A budget like the demo's 12347 (same address) with `count` interlocutors.
void addLargeBudget(const std::string& databaseSpec, int count, const QString& number)
{
    const QString path = QString::fromStdString(databaseSpec.substr(std::string("sqlite:").size()));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(path);
        if (!db.open())
            throw std::runtime_error("bench database: " + db.lastError().text().toStdString());
        db.transaction();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO ORCAEVENTO (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, DSORCAEVENTO) "
                                 "VALUES ('0001', ?, '01', 'Feira com muitos interlocutores')"));
        q.bindValue(0, number);
        exec(q, "ORCAEVENTO");

        QStringList columns;
        QStringList copied;
        for (const auto& f : klv::data::layouts::endeNovoClie()) {
            const QString name = QString::fromStdString(f.name);
            columns << name;
            copied << (name == u"NRORCAEVENTO" ? QStringLiteral("'%1'").arg(number) : name);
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
            q.bindValue(0, number);
            q.bindValue(1, QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')));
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

void configure(TNetConnection& net)
{
    net.ServerName = QStringLiteral("KLV40317.rdmEndeClieOre");
    net.BeforeConnect = [](TNetConnection& c) {
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = server->port();
    };
}

void RoundTrips(benchmark::State& state)
{
    const int interlocutors = int(state.range(0));
    TNetConnection net;
    configure(net);
    if (!net.Open()) {
        state.SkipWithError("no connection to the application server");
        return;
    }
    for (auto _ : state) {
        json::value filial = "0001", numero = budgetFor(interlocutors), seq = "01";
        auto ende = net.Call("GetEndeClie", {&filial, &numero, &seq});
        auto param = net.Call("GetParamOrcaEven", {});
        if (!ende.ok || !param.ok) {
            state.SkipWithError("a call failed");
            return;
        }
        benchmark::DoNotOptimize(ende.value);
        benchmark::DoNotOptimize(param.value);
    }
}
BENCHMARK(RoundTrips)->ArgName("interlocutors")->Arg(0)->Arg(20)->Arg(200)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Keeps every run's time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a log of `./klv bench` stays readable.
    SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                perIteration.emplace(r.run_name.str(), r.GetAdjustedRealTime());  // the first repetition
        // With repetitions, the median stands for the benchmark.
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                perIteration[r.run_name.str()] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> perIteration;  // in the run's time unit (microseconds)
};

}  // namespace
}  // namespace klv::bench

int main(int argc, char** argv)
{
    using namespace klv::bench;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    try {
        server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--quiet"}});
        addLargeBudget(server->database(), 200, QString::fromLatin1(budgetFor(200)));
        addLargeBudget(server->database(), 2000, QString::fromLatin1(budgetFor(2000)));
        prepareActivation(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_activation: %s\n", e.what());
        return 1;
    }

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto time = [&](const std::string& name) {
        auto it = reporter.perIteration.find(name);
        return it == reporter.perIteration.end() ? -1.0 : it->second;
    };
    const double plain = time("PlainForm");
    std::printf("\n(times in us; floor = plain Qt form of the same .ui in the MDI area %.1f + the round trips)\n", plain);
    std::printf("%-6s %11s %11s %7s | %11s %7s %5s | %11s %7s %5s\n", "inter.", "round trips", "entry", "ratio",
                "reactivate", "ratio", "aim", "floor", "ratio", "aim");
    for (int n : {0, 20, 200, 2000}) {
        const std::string suffix = "/interlocutors:" + std::to_string(n);
        const double r = time("RoundTrips" + suffix), a = time("Activation" + suffix),
                     re = time("Reactivation" + suffix);
        if (r <= 0 || a <= 0 || re <= 0 || plain <= 0)
            continue;
        const double floor = plain + r;
        std::printf("%-6d %11.1f %11.1f %6.2fx | %11.1f %6.2fx %5s | %11.1f %6.2fx %5s\n", n, r, a, a / r, re, re / r,
                    "1.3x", floor, a / floor, "1.3x");
    }
    finishActivation();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
