#pragma once
// One row of the table `./klv bench` prints at its end: each program writes its rows as
// tab-separated lines starting with "KLV-SUMMARY", and the driver gathers them from the run.
// Header only, so the server benchmarks use it without Qt.

#include <cstdio>
#include <string>

namespace klv::bench {

// `ratio`: the median over the repeats; `lowest`..`highest`: its spread (equal for one run).
// `higherIsBetter`: the aim is a floor on the ratio (">= 0.6") rather than a ceiling ("<= 1.3x").
inline void summaryRow(const std::string& path, const std::string& measured, const std::string& against, double ratio,
                       double lowest, double highest, double aim, bool higherIsBetter, const std::string& unit = "x")
{
    const bool met = higherIsBetter ? ratio >= aim : ratio <= aim;
    std::printf("KLV-SUMMARY\t%s\t%s\t%s\t%.3g%s\t%.3g–%.3g\t%s %.3g%s\t%s\n", path.c_str(), measured.c_str(),
                against.c_str(), ratio, unit.c_str(), lowest, highest, higherIsBetter ? ">=" : "<=", aim, unit.c_str(),
                met ? "met" : "missed");
    std::fflush(stdout);
}

}  // namespace klv::bench
