/*
 * Gives the benchmarks their common ground: timing ratios, an offscreen Qt application and test
 * data. Flags go through initializeRepeated before the runs; the reporter then prints each batch
 * as usual while keeping its times, and ratio divides those times once the runs are over, for
 * summaryRatio to pass on as a summary row. For the desktop side, startOffscreen starts Qt and
 * filters its messages, pointDesktopAt writes the settings file, and addBudget fills the SQLite
 * database in one transaction.
 */
#include "BenchSupport.h"
#include "Summary.h"

#include "services/Config.h"

#include "klv/data/layouts.h"

#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include <unistd.h>

namespace klv::bench {

// Colour codes go out only to a terminal, so a redirected table stays plain text.
SummaryReporter::SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular)
{
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
        if (!r.error_occurred && r.run_type == Run::RT_Iteration) {
            // emplace never overwrites, so later repetitions leave this value alone; the median,
            // when there is one, replaces it by assignment below.
            perIteration.emplace(r.run_name.str(), r.GetAdjustedRealTime());  // the first repetition
            repetitions[r.run_name.str()].push_back(r.GetAdjustedRealTime());
        }
    // With repetitions, the median stands for the benchmark (the machine may be shared).
    for (const Run& r : runs)
        if (!r.error_occurred && r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
            perIteration[r.run_name.str()] = r.GetAdjustedRealTime();
}

// Returns -1 for a name that has not run, which ratio takes as unknown. Times are in each
// benchmark's own unit, so both sides of a ratio must use the same one.
double SummaryReporter::time(const std::string& name) const
{
    const auto it = perIteration.find(name);
    return it == perIteration.end() ? -1.0 : it->second;
}

// Divides the summed times of a by those of b: 10 and 20 against 60 give 0.5. One name without a
// time leaves the whole ratio at its default.
SummaryReporter::Ratio SummaryReporter::ratio(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b) const
{
    // SIZE_MAX selects the stored time of each name, any other value that repetition. A missing
    // time makes the sum -1, so a partial total is never compared.
    auto sum = [&](const std::vector<std::string>& names, std::size_t rep) {
        double total = 0;
        for (const std::string& n : names) {
            const auto it = repetitions.find(n);
            if (rep == SIZE_MAX) {
                const double t = time(n);
                if (t <= 0)
                    return -1.0;
                total += t;
            } else {
                if (it == repetitions.end() || rep >= it->second.size())
                    return -1.0;
                total += it->second[rep];
            }
        }
        return total;
    };
    Ratio r;
    const double ma = sum(a, SIZE_MAX), mb = sum(b, SIZE_MAX);
    if (ma <= 0 || mb <= 0)
        return r;
    r.median = ma / mb;
    r.lowest = r.highest = r.median;
    // Repetitions are paired by index, and the loop ends at the first one that some name lacks.
    // Repetition 0 replaces the median set above as the starting range.
    for (std::size_t rep = 0;; ++rep) {
        const double ra = sum(a, rep), rb = sum(b, rep);
        if (ra <= 0 || rb <= 0)
            break;
        r.lowest = rep == 0 ? ra / rb : std::min(r.lowest, ra / rb);
        r.highest = rep == 0 ? ra / rb : std::max(r.highest, ra / rb);
    }
    // A sum of medians can fall outside the paired ratios: three names timed 4,1,1 and 1,4,1 and
    // 1,1,4 have medians adding up to 3, yet each repetition adds up to 6. Against a constant 3
    // the median is 1 and the pairs give 2, so the range is widened to 1–2.
    r.lowest = std::min(r.lowest, r.median);
    r.highest = std::max(r.highest, r.median);
    return r;
}

void initializeRepeated(int& argc, char** argv)
{
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::string_view(argv[i]).starts_with("--benchmark_repetitions");
    // args holds a raw pointer into flag, so both are static to keep it valid after the return,
    // and flag gets its text before data() is taken.
    static std::string flag;
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    if (!given) {
        const char* n = std::getenv("KLV_BENCH_REPEATS");
        // Unset, "0" or "abc" all give 3 repetitions.
        flag = "--benchmark_repetitions=" + std::string(n && std::atoi(n) > 0 ? n : "3");
        args.push_back(flag.data());
    }
    int count = static_cast<int>(args.size());
    // Ends the array with a null as argv does; count was taken before, so it is left out.
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    // Initialize takes its own flags out (the one added here too); the rest stays the program's.
    argc = count;
    for (int i = 0; i < count; ++i)
        argv[i] = args[static_cast<std::size_t>(i)];
}

void summaryRatio(const std::string& path, const std::string& measured, const std::string& against,
                  const SummaryReporter::Ratio& ratio, double aim)
{
    // A benchmark left out by a filter has no ratio, and so gets no row.
    if (ratio.known())
        summaryRow(path, measured, against, ratio.median, ratio.lowest, ratio.highest, aim, false);
}

// QApplication keeps references to argc and argv, so the caller's must outlive it.
std::unique_ptr<QApplication> startOffscreen(int& argc, char** argv)
{
    // The platform is chosen while QApplication is constructed, so this comes first; a value
    // already set wins.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto app = std::make_unique<QApplication>(argc, argv);
    quietOffscreenNotes();
    return app;
}

namespace {

QtMessageHandler previousHandler = nullptr;

// Matches on the text alone, whatever the severity; other messages go on to the handler that was
// there before.
void dropOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QLatin1String("propagateSizeHints")))
        return;
    if (previousHandler)
        previousHandler(type, context, text);
}

void exec(QSqlQuery& q, const char* what)
{
    if (!q.exec())
        throw std::runtime_error(std::string(what) + ": " + q.lastError().text().toStdString());
}

// Needs budget 0000012347 in the database as the model for the client row. An empty event skips
// the ORCAEVENTO row.
void insertBudget(QSqlDatabase& db, const BudgetSeed& seed)
{
    QSqlQuery q(db);
    if (!seed.event.isEmpty()) {
        q.prepare(QStringLiteral("INSERT INTO ORCAEVENTO (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, DSORCAEVENTO) "
                                 "VALUES ('0001', ?, '01', ?)"));
        q.bindValue(0, seed.number);
        q.bindValue(1, seed.event);
        exec(q, "ORCAEVENTO");
    }

    // Both lists follow the layout's order, so each column is copied from itself except
    // NRORCAEVENTO, which takes the new number. Without the model row the statement inserts
    // nothing and reports no error.
    QStringList columns;
    QStringList copied;
    for (const auto& f : klv::data::layouts::endeNovoClie()) {
        const QString name = QString::fromStdString(f.name);
        columns << name;
        copied << (name == u"NRORCAEVENTO" ? QStringLiteral("?") : name);
    }
    q.prepare(QStringLiteral("INSERT INTO ENDECLIEORCA (%1) SELECT %2 FROM ENDECLIEORCA WHERE NRORCAEVENTO = "
                             "'0000012347'")
                  .arg(columns.join(u','), copied.join(u',')));
    q.bindValue(0, seed.number);
    exec(q, "ENDECLIEORCA");

    q.prepare(QStringLiteral(
        "INSERT INTO INTECLIEOREV (CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, CDINTECLIEOREV, NMINTECLIEOREV, "
        "DSCARGINCLOREV, IDTPINTECLOREV, CDPAIS, SGESTADO, CDMUNICIPIO, DTNASCINCLOREV, NRTEL1INCLOREV, "
        "NRRAM1INCLOREV, NRFAXINCLOREV, NRCELULINCLOREV, IDENDEINCLOREV, DSENDEINCLOREV, NMBAIRINCLOREV, "
        "NRCEPINCLOREV, DSEMAILICLOREV, NMPAIS, NMMUNICIPIO, CDCLIENTE) VALUES ('0001', ?, '01', ?, ?, "
        "'Coordenação', ?, '0055', 'RJ', '0001', '1980-01-01 00:00:00', ?, '12', '2125487071', '21999990000', "
        "'C', 'Av. Atlântica, 1702', 'Copacabana', '22021001', ?, 'Brasil', 'Rio de Janeiro', "
        "'J11222333000181')"));
    const char* levels = "GPDFO";
    for (int i = 1; i <= seed.interlocutors; ++i) {
        q.bindValue(0, seed.number);
        // codeWidth is a minimum: with 2, 7 becomes 07 but 100 stays 100.
        q.bindValue(1, QStringLiteral("%1").arg(i, seed.codeWidth, 10, QLatin1Char('0')));
        q.bindValue(2, QStringLiteral("Interlocutor %1").arg(i));
        // Cycles through the five letters starting at P: 1 gives P, 4 gives O, 5 gives G.
        q.bindValue(3, QString(QLatin1Char(levels[i % 5])));
        q.bindValue(4, QStringLiteral("212%1").arg(5480000 + i));
        q.bindValue(5, QStringLiteral("pessoa%1@example.com.br").arg(i));
        exec(q, "INTECLIEOREV");
    }
}

}  // namespace

// Call once per process, and not after startOffscreen, which does it already: a second call would
// store the filter as its own predecessor and forwarding would recurse.
void quietOffscreenNotes()
{
    previousHandler = qInstallMessageHandler(dropOffscreenNotes);
}

// dir must outlive every read of the settings, as QTemporaryDir by default deletes its folder when
// destroyed.
void pointDesktopAt(const QTemporaryDir& dir, int appServerPort, const std::string& sqlitePath)
{
    const QString config = dir.filePath(QStringLiteral("klv.ini"));
    {
        // The inner scope destroys ini, which writes the file out before its path is handed over.
        QSettings ini(config, QSettings::IniFormat);
        ini.setValue(QStringLiteral("appserver/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("appserver/port"), appServerPort);
        ini.setValue(QStringLiteral("database/driver"), QStringLiteral("sqlite"));
        ini.setValue(QStringLiteral("database/path"), QString::fromStdString(sqlitePath));
    }
    klv::framework::setConfigPath(config);
}

void addBudget(const std::string& sqlitePath, const BudgetSeed& seed)
{
    {
        // A named connection leaves the application's default one untouched.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bench"));
        db.setDatabaseName(QString::fromStdString(sqlitePath));
        if (!db.open())
            throw std::runtime_error("bench database: " + db.lastError().text().toStdString());
        // One transaction spares SQLite a commit per interlocutor, and a failed insert throws
        // before the commit.
        db.transaction();
        insertBudget(db, seed);
        if (!db.commit())
            throw std::runtime_error("bench database commit: " + db.lastError().text().toStdString());
    }
    // Runs after the scope has released db, since Qt warns when a connection is removed while
    // still in use.
    QSqlDatabase::removeDatabase(QStringLiteral("bench"));
}

}  // namespace klv::bench
