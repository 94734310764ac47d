#pragma once
// What the benchmark programs share: the reporter that keeps each run's time for the summary,
// the offscreen start, the desktop's configuration pointed at the bench's klv-appserver, and a
// budget with many interlocutors added to that server's SQLite file.

#include "Summary.h"

#include <QApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QTemporaryDir;

namespace klv::bench {

// The console output as usual, and every run's time per iteration kept by its name for the
// summary: the first repetition, or the median when the benchmark repeats.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter();  // colours only on a terminal, so a log of `./klv bench` stays readable
    void ReportRuns(const std::vector<Run>& runs) override;
    std::map<std::string, double> perIteration;              // in each benchmark's own time unit
    std::map<std::string, std::vector<double>> repetitions;  // each repetition's, in order

    // `a` against `b`: the ratio of their medians, and the spread of the ratios of their
    // repetitions taken in turn (the first of `a` against the first of `b`, ...). `a` may be
    // a sum of benchmarks, e.g. {"PlainForm", "RoundTrips/interlocutors:20"}.
    struct Ratio {
        double median = -1, lowest = -1, highest = -1;
        [[nodiscard]] bool known() const { return median > 0; }
    };
    [[nodiscard]] Ratio ratio(const std::vector<std::string>& a, const std::vector<std::string>& b) const;
    [[nodiscard]] double time(const std::string& name) const;  // -1 when it did not run
};

// benchmark::Initialize with every benchmark repeated KLV_BENCH_REPEATS times (default 3) unless
// the command line says otherwise, so each figure is a median with its spread.
void initializeRepeated(int& argc, char** argv);

// The summary's row for a ratio whose aim is a ceiling (ratio <= aim), e.g. "entry ÷ floor".
void summaryRatio(const std::string& path, const std::string& measured, const std::string& against,
                  const SummaryReporter::Ratio& ratio, double aim);

// The application on the offscreen platform, unless QT_QPA_PLATFORM names another, with the
// offscreen notes below dropped.
std::unique_ptr<QApplication> startOffscreen(int& argc, char** argv);

// Drops the offscreen platform's note on every dialog shown: it says nothing about the measurement.
void quietOffscreenNotes();

// Writes dir/klv.ini with the bench's application server and its SQLite file, and makes it the
// desktop's configuration.
void pointDesktopAt(const QTemporaryDir& dir, int appServerPort, const std::string& sqlitePath);

// A budget like the demo's 0000012347 (its address copied) with `interlocutors` interlocutors,
// each coded by its position and with an address the reference tables know.
struct BudgetSeed {
    QString number;
    int interlocutors = 0;
    int codeWidth = 4;  // digits of CDINTECLIEOREV; four keep the server's order (by code) the numeric one
    QString event;      // the budget's own ORCAEVENTO row with this description; none when empty
};
void addBudget(const std::string& sqlitePath, const BudgetSeed& seed);

}  // namespace klv::bench
