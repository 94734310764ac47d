#include "Destinations.h"

#include "services/Strings.h"

#include <QVariantList>

namespace Cli_klv40317::confirm {

using namespace klv::framework;

QString budgetFilter(const BudgetKeys& keys)
{
    return QStringLiteral("CDFILIAL = ") + FilterLiteral(keys.cdFilial) + QStringLiteral(" AND NRORCAEVENTO = ")
           + FilterLiteral(keys.nrOrcaEvento) + QStringLiteral(" AND NRSEQORCAEVE = ")
           + FilterLiteral(keys.nrSeqOrcaEve);
}

namespace {

// The destination's filter as the host had set it, put back when this object ends.
class SavedFilter {
public:
    explicit SavedFilter(TClientDataSet& set) : set_(set), text_(set.Filter()), filtered_(set.Filtered()) {}
    ~SavedFilter()
    {
        try {
            // A record still pending here failed while being written: dropped, not posted half-done.
            if (set_.State() == dsEdit || set_.State() == dsInsert)
                set_.Cancel();
            set_.setFiltered(false);
            set_.setFilter(text_);
            set_.setFiltered(filtered_);
        } catch (...) {
            // The text was the set's own a moment ago; nothing sensible is left to do here.
        }
    }
    SavedFilter(const SavedFilter&) = delete;
    SavedFilter& operator=(const SavedFilter&) = delete;

private:
    TClientDataSet& set_;
    QString text_;
    bool filtered_;
};

bool blank(const TField& field)
{
    return EmptyString(field.AsString());
}

// Table C: the budget's keys, then the row's own fields by name, in this order.
void writeInterlocutor(const TClientDataSet& source, TClientDataSet& destination, const BudgetKeys& keys)
{
    static const char* const copied[] = {
        "NMINTECLIEOREV", "DSCARGINCLOREV", nullptr /* birth date */, "NRTEL1INCLOREV", "NRRAM1INCLOREV",
        "NRTEL2INCLOREV", "NRRAM2INCLOREV", "NRFAXINCLOREV",          "NRCELULINCLOREV", "NRTELREINCLOREV",
        "IDENDEINCLOREV", "DSENDEINCLOREV", "NMBAIRINCLOREV",         "NRCEPINCLOREV",  "CDPAIS",
        "SGESTADO",       "CDMUNICIPIO",    "DSEMAILICLOREV"};
    destination.FieldByName(QStringLiteral("CDFILIAL")).setAsString(keys.cdFilial);
    destination.FieldByName(QStringLiteral("NRORCAEVENTO")).setAsString(keys.nrOrcaEvento);
    destination.FieldByName(QStringLiteral("NRSEQORCAEVE")).setAsString(keys.nrSeqOrcaEve);
    for (const char* name : copied) {
        if (!name) {
            destination.FieldByName(QStringLiteral("IDTPINTECLOREV"))
                .setAsString(source.FieldByName(QStringLiteral("IDTPINTECLOREV")).AsString());
            // An empty birth date reads as the date-time zero, and is written so.
            destination.FieldByName(QStringLiteral("DTNASCINCLOREV"))
                .setAsDateTime(source.FieldByName(QStringLiteral("DTNASCINCLOREV")).AsDateTime());
            continue;
        }
        const QString field = QString::fromLatin1(name);
        destination.FieldByName(field).setAsString(source.FieldByName(field).AsString());
    }
}

}  // namespace

void writeBudgetRecord(TClientDataSet& destination, const BudgetKeys& keys,
                       const std::function<void(TClientDataSet&)>& write)
{
    SavedFilter saved(destination);
    destination.setFiltered(false);
    destination.setFilter(budgetFilter(keys));
    destination.setFiltered(true);  // on the first matching record
    if (destination.RecordCount() > 0)
        destination.Edit();
    else
        destination.Insert();
    write(destination);
    // Leaving the filtered view would post it too; posting first lets a refusal reach the caller.
    destination.Post();
}

void copyInterlocutors(TClientDataSet& source, TClientDataSet& snapshot, TClientDataSet& destination,
                       const BudgetKeys& keys)
{
    const bool inPlace = &source == &destination;
    const QString keyFields = QString::fromLatin1(interlocutorKeyFields);
    TField& name = source.FieldByName(QStringLiteral("NMINTECLIEOREV"));
    TField& level = source.FieldByName(QStringLiteral("IDTPINTECLOREV"));
    TField& code = source.FieldByName(QStringLiteral("CDINTECLIEOREV"));
    for (source.First(); !source.Eof(); source.Next()) {
        if (blank(name) || blank(level))
            continue;
        if (inPlace) {
            // The rows are their own destination records: rewritten where they stand, so the
            // walk meets each of them once and no copy is added behind it.
            source.Edit();
        } else {
            const QVariantList values{keys.cdFilial, keys.nrOrcaEvento, keys.nrSeqOrcaEve, code.AsString()};
            const TLocateOptions caseInsensitive{true, false};
            const bool stored = !blank(code) && snapshot.Locate(keyFields, values, caseInsensitive);
            // A stored row is edited where the destination holds it; a destination without it gets
            // it as a new record rather than having another record overwritten.
            if (stored && destination.Locate(keyFields, values, caseInsensitive))
                destination.Edit();
            else
                destination.Insert();
        }
        writeInterlocutor(source, destination, keys);
        destination.Post();
    }
}

}  // namespace Cli_klv40317::confirm
