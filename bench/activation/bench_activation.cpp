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
#include "BenchSupport.h"

#include "net/TNetConnection.h"
#include "support/AppServerProcess.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <memory>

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
    case 0: return "0000012346";    // demo budget without an address
    case 20: return "0000012347";   // demo budget with twenty
    case 200: return "0000020200";  // added below
    default: return "0000020000";   // added below
    }
}

namespace {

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

}  // namespace
}  // namespace klv::bench

int main(int argc, char** argv)
{
    using namespace klv::bench;
    const auto app = startOffscreen(argc, argv);
    initializeRepeated(argc, argv);
    try {
        server = AppServerProcess::start(Backend::Sqlite, AppServerOptions{.extraArgs = {"--quiet"}});
        for (int n : {200, 2000})
            addBudget(server->sqlitePath(), {.number = QString::fromLatin1(budgetFor(n)),
                                             .interlocutors = n,
                                             .event = QStringLiteral("Feira com muitos interlocutores")});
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
    std::printf("\n(times in us; floor = plain Qt form of the same .ui in the MDI area %.1f + the round trips)\n",
                plain);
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
    for (int n : {0, 20, 200, 2000}) {
        const std::string suffix = "/interlocutors:" + std::to_string(n);
        char measured[48], against[64];
        std::snprintf(measured, sizeof measured, "%.0f us", time("Activation" + suffix));
        std::snprintf(against, sizeof against, "%.0f us (plain Qt + round trips)", plain + time("RoundTrips" + suffix));
        summaryRatio("entry ÷ plain-Qt floor, " + std::to_string(n) + " interlocutors", measured, against,
                     reporter.ratio({"Activation" + suffix}, {"PlainForm", "RoundTrips" + suffix}), 1.3);
    }
    for (int n : {0, 20, 200, 2000}) {
        const std::string suffix = "/interlocutors:" + std::to_string(n);
        char measured[48], against[64];
        std::snprintf(measured, sizeof measured, "%.0f us", time("Reactivation" + suffix));
        std::snprintf(against, sizeof against, "%.0f us (the two round trips)", time("RoundTrips" + suffix));
        summaryRatio("re-activation ÷ the two bare round trips, " + std::to_string(n) + " interlocutors", measured,
                     against, reporter.ratio({"Reactivation" + suffix}, {"RoundTrips" + suffix}), 1.3);
    }
    finishActivation();
    server.reset();
    benchmark::Shutdown();
    return 0;
}
