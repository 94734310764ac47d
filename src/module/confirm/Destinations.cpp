#include "Destinations.h"

#include "services/Strings.h"

#include <QSet>
#include <QVariantList>

#include <optional>
#include <utility>
#include <vector>

namespace Cli_klv40317::confirm {

using namespace klv::framework;

QString budgetFilter(const BudgetKeys& keys)
{
    return QStringLiteral("CDFILIAL = ") + FilterLiteral(keys.cdFilial) + QStringLiteral(" AND NRORCAEVENTO = ") +
           FilterLiteral(keys.nrOrcaEvento) + QStringLiteral(" AND NRSEQORCAEVE = ") + FilterLiteral(keys.nrSeqOrcaEve);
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

// A budget key written into every record of the copy: the value writing its text stores, made
// once (the field still cuts it to its width at every write). A date-time field parses the text
// at every write, as setAsString does.
class KeyWriter {
public:
    KeyWriter(TField& field, const QString& text) : field_(&field), text_(&text)
    {
        if (field.DataType() != klv::data::FieldType::DateTime)
            value_ = text.isEmpty() ? klv::data::Value() : klv::data::Value(text.toStdString());
    }
    void write() const
    {
        if (value_)
            field_->setRawValue(*value_);
        else
            field_->setAsString(*text_);
    }

private:
    TField* field_;
    const QString* text_;
    std::optional<klv::data::Value> value_;
};

// Table C, resolved once per copy: the destination's fields in their writing order, each with
// the source field it takes its text from (none for the budget's keys, one date-time).
class InterlocutorWriter {
public:
    InterlocutorWriter(const TClientDataSet& source, TClientDataSet& destination, const BudgetKeys& keys)
        : filial_(destination.FieldByName(QStringLiteral("CDFILIAL")), keys.cdFilial),
          numero_(destination.FieldByName(QStringLiteral("NRORCAEVENTO")), keys.nrOrcaEvento),
          sequencia_(destination.FieldByName(QStringLiteral("NRSEQORCAEVE")), keys.nrSeqOrcaEve)
    {
        static const char* const copied[] = {"NMINTECLIEOREV", "DSCARGINCLOREV",  "IDTPINTECLOREV",  "DTNASCINCLOREV",
                                             "NRTEL1INCLOREV", "NRRAM1INCLOREV",  "NRTEL2INCLOREV",  "NRRAM2INCLOREV",
                                             "NRFAXINCLOREV",  "NRCELULINCLOREV", "NRTELREINCLOREV", "IDENDEINCLOREV",
                                             "DSENDEINCLOREV", "NMBAIRINCLOREV",  "NRCEPINCLOREV",   "CDPAIS",
                                             "SGESTADO",       "CDMUNICIPIO",     "DSEMAILICLOREV"};
        for (const char* name : copied) {
            const QString field = QString::fromLatin1(name);
            pairs_.push_back({&source.FieldByName(field), &destination.FieldByName(field)});
        }
    }

    // The destination's current record from the source's current row.
    void write() const
    {
        filial_.write();
        numero_.write();
        sequencia_.write();
        for (const auto& [from, to] : pairs_) {
            // An empty birth date reads as the date-time zero, and is written so.
            if (from->DataType() == klv::data::FieldType::DateTime)
                to->setAsDateTime(from->AsDateTime());
            else
                to->setAsStringOf(*from);
        }
    }

private:
    KeyWriter filial_;
    KeyWriter numero_;
    KeyWriter sequencia_;
    std::vector<std::pair<TField*, TField*>> pairs_;
};

bool sameText(const klv::data::Value& a, const QString& b)
{
    return QString::fromStdString(a.asText()).compare(b, Qt::CaseInsensitive) == 0;
}

// Deletes the destination's interlocutors of the budget whose code no row of `source` holds (in
// any letter case): the screen deleted them, or renumbered them to a code of their own.
void dropVanishedInterlocutors(const TClientDataSet& source, TClientDataSet& destination, const BudgetKeys& keys)
{
    const TField& sourceCode = source.FieldByName(QStringLiteral("CDINTECLIEOREV"));
    QSet<QString> held;
    for (int row = 0; row < source.RecordCount(); ++row)
        held.insert(QString::fromStdString(source.storedValueAt(row, sourceCode).asText()).toUpper());
    const TField* budget[] = {&destination.FieldByName(QStringLiteral("CDFILIAL")),
                              &destination.FieldByName(QStringLiteral("NRORCAEVENTO")),
                              &destination.FieldByName(QStringLiteral("NRSEQORCAEVE"))};
    const QString* budgetKeys[] = {&keys.cdFilial, &keys.nrOrcaEvento, &keys.nrSeqOrcaEve};
    const TField& code = destination.FieldByName(QStringLiteral("CDINTECLIEOREV"));
    for (int row = destination.RecordCount() - 1; row >= 0; --row) {
        bool ofTheBudget = true;
        for (std::size_t k = 0; k < std::size(budget); ++k)
            ofTheBudget = ofTheBudget && sameText(destination.storedValueAt(row, *budget[k]), *budgetKeys[k]);
        const QString stored = QString::fromStdString(destination.storedValueAt(row, code).asText());
        if (!ofTheBudget || EmptyString(stored) || held.contains(stored.toUpper()))
            continue;
        destination.setRecNo(row + 1);
        destination.Delete();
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

void copyInterlocutors(TClientDataSet& source, TClientDataSet& destination, const BudgetKeys& keys)
{
    const bool inPlace = &source == &destination;
    const QString keyFields = QString::fromLatin1(interlocutorKeyFields);
    TField& name = source.FieldByName(QStringLiteral("NMINTECLIEOREV"));
    TField& level = source.FieldByName(QStringLiteral("IDTPINTECLOREV"));
    TField& code = source.FieldByName(QStringLiteral("CDINTECLIEOREV"));
    if (!inPlace)
        dropVanishedInterlocutors(source, destination, keys);
    TField* destinationCode = inPlace ? nullptr : &destination.FieldByName(QStringLiteral("CDINTECLIEOREV"));
    const InterlocutorWriter writer(source, destination, keys);
    QVariantList located{keys.cdFilial, keys.nrOrcaEvento, keys.nrSeqOrcaEve, QString()};
    for (source.First(); !source.Eof(); source.Next()) {
        if (blank(name) || blank(level))
            continue;
        if (inPlace) {
            // The rows are their own destination records: rewritten where they stand, so the
            // walk meets each of them once and no copy is added behind it.
            source.Edit();
        } else {
            located.last() = code.AsString();
            const TLocateOptions caseInsensitive{true, false};
            if (!blank(code) && destination.Locate(keyFields, located, caseInsensitive)) {
                destination.Edit();
            } else {
                destination.Insert();
                if (!blank(code))
                    destinationCode->setAsString(code.AsString());
            }
        }
        writer.write();
        destination.Post();
    }
}

}  // namespace Cli_klv40317::confirm
