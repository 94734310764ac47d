// The interlocutor's address codes: country, state and municipality, checked against the
// reference tables on leaving their boxes and when the interlocutor is stored, their lookup
// buttons, and what a code change clears. All three codes are optional here.

#include "Cli_klv40317.h"

#include "lookup/TBtnPesquisa.h"
#include "services/Strings.h"

namespace Cli_klv40317 {

namespace {

bool editing(const TClientDataSet* set)
{
    return set && (set->State() == dsEdit || set->State() == dsInsert);
}

}  // namespace

void TfrmEndeNovoClie::setUpInterlocutorLookups()
{
    // The form's own button setup, shared with the client tab.
    configureButton(BtnPais, edtPais, "País", dtsPais, "Não há País Cadastrado");
    configureButton(BtnEstado, edtEst, "Estado", dtsEstado, "Não há Estado cadastrado");
    configureButton(BtnMunicipio, edtMun, "Município", dtsMunicipio, "Não há Município cadastrado");
    BtnPais->BeforePesq = [this](QObject* sender, bool& go) { BtnPaisBeforePesq(sender, go); };
    BtnEstado->BeforePesq = [this](QObject* sender, bool& go) { BtnEstadoBeforePesq(sender, go); };
    BtnMunicipio->BeforePesq = [this](QObject* sender, bool& go) { BtnMunicipioBeforePesq(sender, go); };
    BtnPais->AfterPesq = [this](QObject* sender) { BtnPaisAfterPesq(sender); };
    BtnEstado->AfterPesq = [this](QObject* sender) { BtnEstadoAfterPesq(sender); };
    BtnMunicipio->AfterPesq = [this](QObject* sender) { BtnMunicipioAfterPesq(sender); };

    edtPais->OnChange = [this](QObject* sender) { edtPaisChange(sender); };
    edtEst->OnChange = [this](QObject* sender) { edtEstChange(sender); };
    edtMun->OnChange = [this](QObject* sender) { edtMunChange(sender); };
    edtPais->OnExit = [this](QObject* sender) { edtPaisExit(sender); };
    edtEst->OnExit = [this](QObject* sender) { edtEstExit(sender); };
    edtMun->OnExit = [this](QObject* sender) { edtMunExit(sender); };
}

// --- Validations: each box one row of the code lookups (core/CodeLookups.cpp) -------------------

// The country and the municipality only while the interlocutor is edited; an empty code is
// accepted and leaves the name as it was. The state in every mode of the list, exactly as typed,
// under the country as it stands in its box.
void TfrmEndeNovoClie::Vd_PaisInter()
{
    checkCode(CodeBox::PaisInter, false);
}
void TfrmEndeNovoClie::Vd_EstadoInter()
{
    checkCode(CodeBox::EstadoInter, false);
}
void TfrmEndeNovoClie::Vd_MunicipioInter()
{
    checkCode(CodeBox::MunicipioInter, false);
}

void TfrmEndeNovoClie::edtPaisExit(QObject* /*Sender*/)
{
    Vd_PaisInter();
}

void TfrmEndeNovoClie::edtEstExit(QObject* /*Sender*/)
{
    Vd_EstadoInter();
}

void TfrmEndeNovoClie::edtMunExit(QObject* /*Sender*/)
{
    Vd_MunicipioInter();
}

// --- Lookup lists: the parent codes as they stand in their boxes -----------------------------------

void TfrmEndeNovoClie::BtnPaisBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    listCodes(CodeBox::PaisInter);
}
void TfrmEndeNovoClie::BtnEstadoBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    listCodes(CodeBox::EstadoInter);
}
void TfrmEndeNovoClie::BtnMunicipioBeforePesq(QObject* /*Sender*/, bool& /*Continua*/)
{
    listCodes(CodeBox::MunicipioInter);
}

// A choice edits a browsed interlocutor (on an empty list it begins the first one); each name
// display is written after its code, whose change handler clears it, and into the record.
void TfrmEndeNovoClie::BtnPaisAfterPesq(QObject* /*Sender*/)
{
    takeChosenCode(CodeBox::PaisInter);
}
void TfrmEndeNovoClie::BtnEstadoAfterPesq(QObject* /*Sender*/)
{
    takeChosenCode(CodeBox::EstadoInter);
}
void TfrmEndeNovoClie::BtnMunicipioAfterPesq(QObject* /*Sender*/)
{
    takeChosenCode(CodeBox::MunicipioInter);
}

// --- Code changes -----------------------------------------------------------------------------------

TClientDataSet* TfrmEndeNovoClie::editingInterlocutorDestination() const
{
    TClientDataSet* set = dtsInteclieOrev ? dtsInteclieOrev->DataSet() : nullptr;
    return editing(set) ? set : nullptr;
}

// A new country keeps the state and municipality boxes (the store writes both back from them),
// but the record's codes under the old country are emptied.
void TfrmEndeNovoClie::edtPaisChange(QObject* Sender)
{
    editInterlocutorFrom(Sender);
    TClientDataSet* set = editingInterlocutorDestination();
    if (!set)
        return;
    edtMostraPais->Clear();
    for (const char* column : {"SGESTADO", "CDMUNICIPIO"}) {
        // Emptying what is empty already is no change: an untouched new row stays droppable.
        TField* field = set->FindField(QString::fromLatin1(column));
        if (field && !field->IsNull())
            field->Clear();
    }
    edtMostraMun->Clear();
}

// A new state empties the municipality box, and through its change handler its name too.
void TfrmEndeNovoClie::edtEstChange(QObject* Sender)
{
    editInterlocutorFrom(Sender);
    if (!editing(cdsInteclieOrev))
        return;
    edtMostraMun->Clear();
    edtMun->Clear();
}

void TfrmEndeNovoClie::edtMunChange(QObject* Sender)
{
    editInterlocutorFrom(Sender);
    if (editingInterlocutorDestination())
        edtMostraMun->Clear();
}

}  // namespace Cli_klv40317
