// The record set over a 100,000-row interlocutor packet: parse and load, a locate per row by
// the four identifying columns, editing a tenth of the rows and producing the change packet.
// Boost.JSON parsing the same text alone is the yardstick: the summary prints the whole path
// (LoadLocateDelta) beside it, their ratio and the aim.

#include "BenchSupport.h"
#include "dataset/TClientDataSet.h"

#include "klv/data/layouts.h"
#include "klv/data/packet.h"
#include "klv/data/rpc.h"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <string>

using namespace klv::framework;
using klv::data::DataPacket;
using klv::data::Row;
using klv::data::Value;

namespace {

// The packet, the key list and the expected counts all come from this one number. It must stay a
// multiple of 10, because the edit checks expect exactly kRows / 10 changes.
constexpr int kRows = 100000;
// The order of these columns is the order of the values in each list from everyKey. Changing one
// without the other makes Locate compare values with the wrong columns.
const QString kKey = QStringLiteral("CDFILIAL;NRORCAEVENTO;NRSEQORCAEVE;CDINTECLIEOREV");

// Pads with zeros on the left: padded(7, 4) gives "0007". A number longer than the width comes
// back whole, as padded(12345, 4) gives "12345"; the max with 0 keeps the fill count from going
// negative and turning into a huge std::size_t.
std::string padded(int n, int width)
{
    std::string s = std::to_string(n);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Keys unique over the four columns: 50 interlocutors per budget.
Row interlocutor(int i)
{
    const auto& layout = klv::data::layouts::inteclieOrev();
    // Values go in by position in the layout, so a change to the column order there must be
    // followed here. Positions that are not assigned keep the Value that Row starts with.
    Row r(layout.size());
    r[0] = Value("0001");
    r[1] = Value(padded(i / 50, 10));
    r[2] = Value("01");
    r[3] = Value("Interlocutor Conceição " + std::to_string(i));
    r[4] = Value("Diretor de Operações");
    r[5] = Value("D");
    r[6] = Value("0055");
    r[7] = Value("SP");
    r[8] = Value("0001");
    // Every third row, starting with row 0, gets no date, so the packet mixes filled and unfilled
    // values. The day stays within 1 to 28 and is valid in any month: row 40 gives 13 May 1970.
    if (i % 3)
        r[9] = Value(klv::data::DateTime{1970 + i % 40, 1 + i % 12, 1 + i % 28, 0, 0, 0});
    r[10] = Value("(11) 5555-" + padded(i % 10000, 4));
    r[16] = Value("Rua São Bento, " + std::to_string(i));
    r[17] = Value("Sé");
    r[18] = Value("01010-000");
    r[19] = Value("pessoa" + std::to_string(i) + "@exemplo.com.br");
    // The part of the key that varies within a budget. Row 123 has 123 / 50 = 2 in position 1,
    // "0000000002", and 123 % 50 + 1 = 24 here, "24"; everyKey repeats both formulas.
    r[22] = Value(padded(i % 50 + 1, 2));
    r[23] = Value("Brasil");
    r[24] = Value("São Paulo");
    return r;
}

// Builds the text on the first call and hands out the same string afterwards. The callers reach it
// before their timed loop or with the timing paused, so building it is not measured.
const std::string& packetJson()
{
    static const std::string text = [] {
        DataPacket p{klv::data::layouts::inteclieOrev(), {}};
        p.rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            p.rows.push_back(interlocutor(i));
        return boost::json::serialize(klv::data::toJson(p));
    }();
    return text;
}

// One list of values per row, in row order, made with the same formulas as interlocutor. The
// benchmarks build it before their loop, so the conversions to QString stay out of the figures.
std::vector<QVariantList> everyKey()
{
    std::vector<QVariantList> keys;
    keys.reserve(kRows);
    for (int i = 0; i < kRows; ++i)
        keys.push_back(
            {"0001", QString::fromStdString(padded(i / 50, 10)), "01", QString::fromStdString(padded(i % 50 + 1, 2))});
    return keys;
}

// Brings the set back to the unedited packet, parsing the text again each time. It is slow, so the
// benchmarks call it with the timing paused.
void loadInto(TClientDataSet& cds)
{
    cds.Close();
    cds.setFieldDefs(klv::data::layouts::inteclieOrev());
    cds.loadPacket(klv::data::parseDataPacket(packetJson()));
}

// The divisor of the ratio printed by main, which finds it by this name as a string. The parsed
// value is destroyed at the end of each pass, so freeing it is part of the measured time.
void BM_BoostJsonParseOnly(benchmark::State& state)
{
    const std::string& text = packetJson();
    for (auto _ : state) {
        boost::json::value v = boost::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ParseAndLoad(benchmark::State& state)
{
    const std::string& text = packetJson();
    // The set outlives the iterations, so each load after the first goes into a set that already
    // holds rows.
    TClientDataSet cds;
    cds.setFieldDefs(klv::data::layouts::inteclieOrev());
    for (auto _ : state) {
        cds.loadPacket(klv::data::parseDataPacket(text));
        benchmark::DoNotOptimize(cds.RecordCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// The record set's own share: the packet is already parsed.
void BM_LoadParsedPacket(benchmark::State& state)
{
    const DataPacket parsed = klv::data::parseDataPacket(packetJson());
    TClientDataSet cds;
    cds.setFieldDefs(klv::data::layouts::inteclieOrev());
    for (auto _ : state) {
        // loadPacket is given the packet by move, so each iteration needs a copy of its own, made
        // while the clock stands still.
        state.PauseTiming();
        DataPacket copy = parsed;
        state.ResumeTiming();
        cds.loadPacket(std::move(copy));
        benchmark::DoNotOptimize(cds.RecordCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

// Every row once, as the confirmation's existence test does; the index is built inside.
void BM_LocateEveryRowByFourColumns(benchmark::State& state)
{
    TClientDataSet cds;
    const std::vector<QVariantList> keys = everyKey();
    for (auto _ : state) {
        // A fresh load per iteration makes the timed part include building the index again, not
        // just lookups in one left from the pass before.
        state.PauseTiming();
        loadInto(cds);
        state.ResumeTiming();
        // Locate's result counts as 0 or 1, so the sum equals kRows when every key was found. A
        // miss marks the benchmark as failed, because its time would not be that of a full run.
        int found = 0;
        for (const QVariantList& k : keys)
            found += cds.Locate(kKey, k, TLocateOptions{true, false});
        if (found != kRows)
            state.SkipWithError("a row was not found");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void editTenth(TClientDataSet& cds)
{
    // Record numbers count from 1: 1, 11, 21 and so on to 99,991, which makes 10,000 rows. Each
    // row goes through Edit, the assignment and Post before the next move.
    for (int recNo = 1; recNo <= kRows; recNo += 10) {
        cds.setRecNo(recNo);
        cds.Edit();
        cds.FieldByName("CDCLIENTE").setAsString(QStringLiteral("F12345678909"));
        cds.Post();
    }
}

// A tenth of the rows edited, then the change packet's text; the number of changes.
std::size_t editTenthAndSendDelta(TClientDataSet& cds)
{
    editTenth(cds);
    std::string json = cds.DeltaText();
    benchmark::DoNotOptimize(json);
    return static_cast<std::size_t>(cds.ChangeCount());
}

void BM_EditTenPercentAndDelta(benchmark::State& state)
{
    TClientDataSet cds;
    // Kept outside the loop so that the check below sees the last iteration's count. The reload
    // before each pass matters here: otherwise later passes would write a value the rows already
    // hold.
    std::size_t changes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        loadInto(cds);
        state.ResumeTiming();
        changes = editTenthAndSendDelta(cds);
    }
    if (changes != kRows / 10)
        state.SkipWithError("unexpected number of changes");
    state.counters["changes"] = static_cast<double>(changes);
}

// The same edits sent the way a submission sends them today: the change packet as a JSON value
// (DeltaOrNull), written out inside the request.
void BM_EditTenPercentAndDeltaOrNullRequest(benchmark::State& state)
{
    TClientDataSet cds;
    for (auto _ : state) {
        state.PauseTiming();
        loadInto(cds);
        state.ResumeTiming();
        editTenth(cds);
        // Building the request and serializing it are inside the timed part, together with the
        // edits.
        klv::data::rpc::Request request;
        request.method = "SetCliente";
        request.params = {nullptr, cds.DeltaOrNull()};
        std::string body = klv::data::rpc::serialize(request);
        benchmark::DoNotOptimize(body);
    }
}

// The whole path against the parser: load from the text, locate every row, edit and send the delta.
void BM_LoadLocateDelta(benchmark::State& state)
{
    const std::string& text = packetJson();
    const std::vector<QVariantList> keys = everyKey();
    for (auto _ : state) {
        // A new set per iteration, so each pass pays for the load and the first locate from
        // nothing.
        TClientDataSet cds;
        cds.setFieldDefs(klv::data::layouts::inteclieOrev());
        cds.loadPacket(klv::data::parseDataPacket(text));
        int found = 0;
        for (const QVariantList& k : keys)
            found += cds.Locate(kKey, k, TLocateOptions{true, false});
        // The edits run inside this condition. If a row was not found, the test stops there and
        // that pass makes no edits or delta.
        if (found != kRows || editTenthAndSendDelta(cds) != kRows / 10)
            state.SkipWithError("a row was not found or a change is missing");
        state.PauseTiming();  // the set's disposal is not part of the path
        cds.Close();
        state.ResumeTiming();
    }
}

}  // namespace

// main looks up two of these names and labels their times as ms, so names and unit must change
// together with the summary.
BENCHMARK(BM_BoostJsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseAndLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadParsedPacket)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateEveryRowByFourColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditTenPercentAndDelta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditTenPercentAndDeltaOrNullRequest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLocateDelta)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    klv::bench::initializeRepeated(argc, argv);
    klv::bench::SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto floor = reporter.perIteration.find("BM_BoostJsonParseOnly");
    const auto whole = reporter.perIteration.find("BM_LoadLocateDelta");
    // A filter on the command line can leave either benchmark out; the table and the summary line
    // then do not appear. As an example of the ratio, 300 ms for the path over 200 ms for the
    // parse prints 1.50x.
    if (floor != reporter.perIteration.end() && whole != reporter.perIteration.end())
        std::printf("\n%-44s %10s %14s %8s %6s\n%-44s %10.1f %14.1f %7.2fx %5s\n", "100,000 rows", "path (ms)",
                    "bare parse (ms)", "ratio", "aim", "load + locate every row by four columns + delta", whole->second,
                    floor->second, whole->second / floor->second, "<=2x");
    if (floor != reporter.perIteration.end() && whole != reporter.perIteration.end()) {
        char measured[32], against[48];
        std::snprintf(measured, sizeof measured, "%.1f ms", whole->second);
        std::snprintf(against, sizeof against, "%.1f ms (Boost.JSON parse)", floor->second);
        klv::bench::summaryRatio("record set: load + locate + edit 10% + delta, 100,000 rows ÷ bare parse", measured,
                                 against, reporter.ratio({"BM_LoadLocateDelta"}, {"BM_BoostJsonParseOnly"}), 2.0);
    }
    benchmark::Shutdown();
    return 0;
}
