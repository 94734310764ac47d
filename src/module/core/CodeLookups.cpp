// The code boxes of both tabs checked against their reference tables: one row per box, read by
// one check (a Vd_ routine), one list (a lookup button's BeforePesq) and one choice (its
// AfterPesq). Each row says which box, which name box, which reference table (its query, columns
// and parameters, and the width a code is brought to), the boxes above it, and the message keys
// for a missing and an unknown code.

#include "Cli_klv40317.h"

#include "core/MessageKeys.h"

#include "db/TQueryDataSource.h"
#include "lookup/TBtnPesquisa.h"
#include "services/Messages.h"
#include "services/Strings.h"

#include <array>

namespace Cli_klv40317 {

void editIfBrowsing(TClientDataSet* set)
{
    if (set && set->State() == dsBrowse)
        set->Edit();
}

namespace {

using Form = TfrmEndeNovoClie;
using Box = TEdit* Form::*;

// A box above the checked one: its code narrows the lookup through this parameter.
struct ParentBox {
    const char* param = nullptr;
    Box box = nullptr;
};

// A reference table as its lookup query reads it; both tabs' boxes share these.
struct ReferenceTable {
    TADOIBQuery* Form::*query;
    const char* codeColumn;
    const char* nameColumn;  // nullptr: the lookup shows no name
    const char* codeParam;
    const char* allRowsParam;  // "T" lists every row under the parent boxes
    int width;                 // the code is brought to this width before the lookup; 0: as typed
};

const ReferenceTable kCountries{&Form::qryPais, "CDPAIS", "NMPAIS", "P_CDPAIS", "P_TCDPAIS", 4};
const ReferenceTable kStates{&Form::qryEstado, "SGESTADO", nullptr, "P_SGESTADO", "P_TSGESTADO", 0};
const ReferenceTable kMunicipalities{&Form::qryMunicipio, "CDMUNICIPIO",    "NMMUNICIPIO",
                                     "P_CDMUNICIPIO",     "P_TCDMUNICIPIO", 4};
const ReferenceTable kNeighbourhoods{&Form::qryPesqBairro, "CDBAIRRO", "NMBAIRRO", "P_CDBAIRRO", "P_TCDBAIRRO", 10};

struct CodeLookup {
    Box codeBox;
    Box nameBox;  // shows the row's name; nullptr: the box has no name beside it
    const ReferenceTable* table;
    std::array<ParentBox, 3> parents;
    // An empty box is reported while mandatory (the confirmation's check); nullptr: the code is
    // optional, and an empty box is neither looked up nor has its name emptied.
    const char* missingKey;
    const char* unknownKey;
    // The record set a choice from the list puts into edit mode.
    TClientDataSet* (*chosenInto)(const Form&);
    // Checked only while this record set is edited or inserted; nullptr: always.
    TClientDataSet* Form::*onlyWhileEditing = nullptr;
    // The record's field that takes the name too; nullptr: none.
    TField* (*nameField)(const Form&) = nullptr;
    // The code found replaces the typed one (the stored form of the code).
    bool codeFromRow = false;
};

TClientDataSet* addressDestination(const Form& f)
{
    return f.dtsEndeNovoClie->DataSet();
}
TClientDataSet* ownAddress(const Form& f)
{
    return f.cdsEndeNovoClie;
}
TClientDataSet* interlocutor(const Form& f)
{
    return f.cdsInteclieOrev;
}
TField* interlocutorCountryName(const Form& f)
{
    return f.cdsInteclieOrevFields.NMPAIS;
}
TField* interlocutorMunicipalityName(const Form& f)
{
    return f.cdsInteclieOrevFields.NMMUNICIPIO;
}

// Indexed by CodeBox.
const CodeLookup kCodeLookups[] = {
    // Client tab.
    {&Form::dbePais, &Form::dbeNmPais, &kCountries, {}, keys::PaisInf, keys::PaisNCad, addressDestination},
    {&Form::dbeEstado,
     nullptr,
     &kStates,
     {{{"P_CDPAIS", &Form::dbePais}}},
     keys::EstadoInf,
     keys::EstadoNCad,
     ownAddress},
    {&Form::dbeCdMuniClie,
     &Form::dbeNmMuniClie,
     &kMunicipalities,
     {{{"P_CDPAIS", &Form::dbePais}, {"P_SGESTADO", &Form::dbeEstado}}},
     keys::MunicipioInf,
     keys::MunicipioNCad,
     ownAddress},
    {&Form::dbeCdBairClie,
     &Form::dbeBairClie,
     &kNeighbourhoods,
     {{{"P_CDPAIS", &Form::dbePais}, {"P_SGESTADO", &Form::dbeEstado}, {"P_CDMUNICIPIO", &Form::dbeCdMuniClie}}},
     nullptr,
     keys::BairroNCad,
     ownAddress,
     nullptr,
     nullptr,
     true},
    // Interlocutor tab: the same queries, every code optional.
    {&Form::edtPais,
     &Form::edtMostraPais,
     &kCountries,
     {},
     nullptr,
     keys::PaisNCad,
     interlocutor,
     &Form::cdsInteclieOrev,
     interlocutorCountryName},
    // The state is checked in every mode of the list.
    {&Form::edtEst, nullptr, &kStates, {{{"P_CDPAIS", &Form::edtPais}}}, nullptr, keys::EstadoNCad, interlocutor},
    {&Form::edtMun,
     &Form::edtMostraMun,
     &kMunicipalities,
     {{{"P_CDPAIS", &Form::edtPais}, {"P_SGESTADO", &Form::edtEst}}},
     nullptr,
     keys::MunicipioNCad,
     interlocutor,
     &Form::cdsInteclieOrev,
     interlocutorMunicipalityName},
};
static_assert(std::size(kCodeLookups) == std::size_t(CodeBox::Count));

const CodeLookup& lookupOf(CodeBox box)
{
    return kCodeLookups[std::size_t(box)];
}

bool editing(const TClientDataSet* set)
{
    return set && (set->State() == dsEdit || set->State() == dsInsert);
}

const QString kAllRows = QStringLiteral("T");

// A parameter or column name of the tables above as a text, made once: a walk over the
// interlocutors looks their codes up record after record.
const QString& nameText(const char* name)
{
    static QHash<const char*, QString> texts;
    auto it = texts.constFind(name);
    if (it == texts.constEnd())
        it = texts.insert(name, QString::fromLatin1(name));
    return *it;
}

// The parent boxes' codes as they stand, then the code and the all-rows flag.
QList<std::pair<QString, QString>> lookupParams(const Form& f, const CodeLookup& row, const QString& code,
                                                const QString& allRows)
{
    QList<std::pair<QString, QString>> params;
    params.reserve(qsizetype(row.parents.size()) + 2);
    for (const ParentBox& parent : row.parents)
        if (parent.param)
            params.append({nameText(parent.param), (f.*parent.box)->Text()});
    params.append({nameText(row.table->codeParam), code});
    params.append({nameText(row.table->allRowsParam), allRows});
    return params;
}

QString columnText(const TADOIBQuery& query, const char* column)
{
    return query.FieldByName(nameText(column)).AsString();
}

// The name of the query's current row into the name box and, where the row says so, the record.
void showName(const Form& f, const CodeLookup& row, const TADOIBQuery& query)
{
    const QString name = columnText(query, row.table->nameColumn);
    (f.*row.nameBox)->setText(name);
    if (row.nameField)
        row.nameField(f)->setAsString(name);
}

}  // namespace

void TfrmEndeNovoClie::checkCode(CodeBox which, bool boInforma)
{
    const CodeLookup& row = lookupOf(which);
    if (row.onlyWhileEditing && !editing(this->*row.onlyWhileEditing))
        return;
    TEdit* box = this->*row.codeBox;
    TADOIBQuery& query = *(this->*row.table->query);
    const bool vazio = EmptyString(box->Text());
    if (vazio && !row.missingKey)
        return;
    refocusOnFailure(box, [&] {
        if (vazio) {
            if (boInforma && box->Color() == clInfoBk)
                MensErro(msgPadrao->Msg(QString::fromLatin1(row.missingKey)), true);
            return;
        }
        if (row.table->width > 0)
            box->setText(Ajusta(box->Text(), row.table->width));
        query.reopen(lookupParams(*this, row, box->Text(), QStringLiteral("")));
        if (query.IsEmpty())
            MensErro(msgPadrao->Msg(QString::fromLatin1(row.unknownKey)), true);
        if (row.codeFromRow)
            box->setText(columnText(query, row.table->codeColumn));
    });
    if (!row.nameBox)
        return;
    // A box of blanks was not looked up: its name is emptied rather than read from whatever row
    // the query last held.
    if (vazio)
        (this->*row.nameBox)->Clear();
    else
        showName(*this, row, query);
}

void TfrmEndeNovoClie::listCodes(CodeBox which)
{
    const CodeLookup& row = lookupOf(which);
    (this->*row.table->query)->reopen(lookupParams(*this, row, QStringLiteral(""), kAllRows));
}

// Code first, whose change handler empties what depends on it, name second.
void TfrmEndeNovoClie::takeChosenCode(CodeBox which)
{
    const CodeLookup& row = lookupOf(which);
    const TADOIBQuery& query = *(this->*row.table->query);
    editIfBrowsing(row.chosenInto(*this));
    (this->*row.codeBox)->setText(columnText(query, row.table->codeColumn));
    if (row.nameBox)
        showName(*this, row, query);
}

// --- The form's queries and lookup buttons ---------------------------------------------------

TADOIBQuery* TfrmEndeNovoClie::newQuery(const char* name, const QStringList& lines,
                                        std::initializer_list<std::pair<const char*, const char*>> labels)
{
    auto* query = new TADOIBQuery(this);
    query->setObjectName(QString::fromLatin1(name));
    query->setSQL(lines.join(QLatin1Char('\n')));
    for (const auto& [field, label] : labels)
        query->setDisplayLabel(QString::fromLatin1(field), QString::fromUtf8(label));
    return query;
}

TQueryDataSource* TfrmEndeNovoClie::newQuerySource(const char* name, TADOIBQuery* query)
{
    auto* source = new TQueryDataSource(this);
    source->setObjectName(QString::fromLatin1(name));
    source->setDataSet(query);
    return source;
}

void TfrmEndeNovoClie::configureButton(TBtnPesquisa* button, QWidget* edit, const char* title, TQueryDataSource* source,
                                       const char* emptyText)
{
    button->setAssociatedEdit(edit);
    button->setTitle(QString::fromUtf8(title));
    button->setDataSource(source);
    button->setEmptyListText(QString::fromUtf8(emptyText));
    button->setHint(QStringLiteral("Pesquisar"));
}

}  // namespace Cli_klv40317
