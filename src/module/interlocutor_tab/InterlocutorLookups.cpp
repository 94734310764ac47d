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

// A failure of a validation's lookup sends the focus back to its box and goes on to the caller.
template <typename Check>
void guarded(TEdit* box, Check&& check)
{
    try {
        check();
    } catch (...) {
        if (box->isEnabled())
            box->setFocus(Qt::OtherFocusReason);
        throw;
    }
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

// --- Validations ---------------------------------------------------------------------------------

// Only while the interlocutor is edited; an empty code is accepted and leaves the name as it was.
void TfrmEndeNovoClie::Vd_PaisInter()
{
    if (!editing(cdsInteclieOrev) || EmptyString(edtPais->Text()))
        return;
    guarded(edtPais, [this] {
        edtPais->setText(Ajusta(edtPais->Text(), 4));
        qryPais->Close();
        qryPais->ParamByName(QStringLiteral("P_CDPAIS")).setAsString(edtPais->Text());
        qryPais->ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(QString());
        qryPais->Open();
        if (qryPais->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Pais_N_cad")), true);
        const QString name = qryPais->FieldByName(QStringLiteral("NMPAIS")).AsString();
        edtMostraPais->setText(name);
        cdsInteclieOrevNMPAIS->setAsString(name);
    });
}

// In every mode of the list, the state exactly as typed, under the country as it stands in its box.
void TfrmEndeNovoClie::Vd_EstadoInter()
{
    if (EmptyString(edtEst->Text()))
        return;
    guarded(edtEst, [this] {
        qryEstado->Close();
        qryEstado->ParamByName(QStringLiteral("P_CDPAIS")).setAsString(edtPais->Text());
        qryEstado->ParamByName(QStringLiteral("P_SGESTADO")).setAsString(edtEst->Text());
        qryEstado->ParamByName(QStringLiteral("P_TSGESTADO")).setAsString(QString());
        qryEstado->Open();
        if (qryEstado->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Estado_N_cad")), true);
    });
}

void TfrmEndeNovoClie::Vd_MunicipioInter()
{
    if (!editing(cdsInteclieOrev) || EmptyString(edtMun->Text()))
        return;
    guarded(edtMun, [this] {
        edtMun->setText(Ajusta(edtMun->Text(), 4));
        qryMunicipio->Close();
        qryMunicipio->ParamByName(QStringLiteral("P_CDPAIS")).setAsString(edtPais->Text());
        qryMunicipio->ParamByName(QStringLiteral("P_SGESTADO")).setAsString(edtEst->Text());
        qryMunicipio->ParamByName(QStringLiteral("P_CDMUNICIPIO")).setAsString(edtMun->Text());
        qryMunicipio->ParamByName(QStringLiteral("P_TCDMUNICIPIO")).setAsString(QString());
        qryMunicipio->Open();
        if (qryMunicipio->IsEmpty())
            MensErro(msgPadrao->Msg(QStringLiteral("Municipio_N_cad")), true);
        const QString name = qryMunicipio->FieldByName(QStringLiteral("NMMUNICIPIO")).AsString();
        edtMostraMun->setText(name);
        cdsInteclieOrevNMMUNICIPIO->setAsString(name);
    });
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

// --- Lookup lists ----------------------------------------------------------------------------------

// The parent codes go to the lists as they stand in their boxes.
void TfrmEndeNovoClie::BtnPaisBeforePesq(QObject* /*Sender*/, bool& /*Continue*/)
{
    qryPais->Close();
    qryPais->ParamByName(QStringLiteral("P_CDPAIS")).setAsString(QString());
    qryPais->ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(QStringLiteral("T"));
    qryPais->Open();
}

void TfrmEndeNovoClie::BtnEstadoBeforePesq(QObject* /*Sender*/, bool& /*Continue*/)
{
    qryEstado->Close();
    qryEstado->ParamByName(QStringLiteral("P_CDPAIS")).setAsString(edtPais->Text());
    qryEstado->ParamByName(QStringLiteral("P_SGESTADO")).setAsString(QString());
    qryEstado->ParamByName(QStringLiteral("P_TSGESTADO")).setAsString(QStringLiteral("T"));
    qryEstado->Open();
}

void TfrmEndeNovoClie::BtnMunicipioBeforePesq(QObject* /*Sender*/, bool& /*Continue*/)
{
    qryMunicipio->Close();
    qryMunicipio->ParamByName(QStringLiteral("P_CDPAIS")).setAsString(edtPais->Text());
    qryMunicipio->ParamByName(QStringLiteral("P_SGESTADO")).setAsString(edtEst->Text());
    qryMunicipio->ParamByName(QStringLiteral("P_CDMUNICIPIO")).setAsString(QString());
    qryMunicipio->ParamByName(QStringLiteral("P_TCDMUNICIPIO")).setAsString(QStringLiteral("T"));
    qryMunicipio->Open();
}

// A choice edits a browsed interlocutor (on an empty list it begins the first one); each name
// display is written after its code, whose change handler clears it.
void TfrmEndeNovoClie::BtnPaisAfterPesq(QObject* /*Sender*/)
{
    if (cdsInteclieOrev->State() == dsBrowse)
        cdsInteclieOrev->Edit();
    edtPais->setText(qryPais->FieldByName(QStringLiteral("CDPAIS")).AsString());
    const QString name = qryPais->FieldByName(QStringLiteral("NMPAIS")).AsString();
    edtMostraPais->setText(name);
    cdsInteclieOrevNMPAIS->setAsString(name);
}

void TfrmEndeNovoClie::BtnEstadoAfterPesq(QObject* /*Sender*/)
{
    if (cdsInteclieOrev->State() == dsBrowse)
        cdsInteclieOrev->Edit();
    edtEst->setText(qryEstado->FieldByName(QStringLiteral("SGESTADO")).AsString());
}

void TfrmEndeNovoClie::BtnMunicipioAfterPesq(QObject* /*Sender*/)
{
    if (cdsInteclieOrev->State() == dsBrowse)
        cdsInteclieOrev->Edit();
    edtMun->setText(qryMunicipio->FieldByName(QStringLiteral("CDMUNICIPIO")).AsString());
    const QString name = qryMunicipio->FieldByName(QStringLiteral("NMMUNICIPIO")).AsString();
    edtMostraMun->setText(name);
    cdsInteclieOrevNMMUNICIPIO->setAsString(name);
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
