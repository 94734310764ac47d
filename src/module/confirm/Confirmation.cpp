// The confirm button: the checks that must all pass before anything is written, then the
// writing and the submission (Submission.cpp), the blank-address evaluation and the closing.

#include "Cli_klv40317.h"

#include "core/MessageKeys.h"

#include "controls/TButtonFlat.h"
#include "services/Presenter.h"
#include "services/Strings.h"

namespace Cli_klv40317 {

// The keyboard reaches the flat button through the base form's confirm key (F10).
void TfrmEndeNovoClie::connectConfirmButton()
{
    sbtConfirma->OnClick = [this](QObject* sender) { sbtConfirmaClick(sender); };
}

void TfrmEndeNovoClie::sbtConfirmaClick(QObject* /*Sender*/)
{
    runConfirmationChecks();

    // An address record existed before this confirmation exactly when the tab is enabled.
    const bool hadAddress = tshInterlocutor->Enabled();
    const bool submits = !EmptyString(dbeInscricao->Text()) || submitsUnderTheAddressClient();
    writeOwnAddressRecord();
    writeAddressDestination();
    dropUntouchedNewInterlocutor();
    if (cdsInteclieOrev->State() == dsEdit || cdsInteclieOrev->State() == dsInsert)
        cdsInteclieOrev->Post();
    // Storing every interlocutor with its client code also settles its sequence code, so the
    // host's copy below holds the rows under the codes the server receives.
    if (submits)
        writeClientCodes();
    takeInterlocutorSnapshot();
    copyInterlocutorsToDestination();
    if (submits)
        submitToServer();

    boEndeCliInfo = false;
    Vd_dadosEndeCli();

    if (!hadAddress)
        return;  // the address record is new: the form stays open with the interlocutor tab enabled
    if (!boEndeCliInfo)
        messagePresenter().information(this, msgPadrao->Msg(keys::IncOk));
    Close();
}

namespace {

// The name boxes take the focus before their message. Confirmed from the interlocutor tab, the
// client tab comes to the front first: a box on a page behind cannot hold the focus.
void requireName(TfrmEndeNovoClie& form, TEdit* box, const char* key)
{
    if (!EmptyString(box->Text()))
        return;
    if (form.pgcPadrao->ActivePage() != form.tshCliente)
        form.pgcPadrao->SetActivePage(form.tshCliente);
    box->setFocus(Qt::OtherFocusReason);
    MensErro(form.msgPadrao->Msg(QString::fromLatin1(key)), true);
}

}  // namespace

// The identification only while its group is shown, then the address; the first failure shows
// its message and ends the confirmation.
void TfrmEndeNovoClie::runConfirmationChecks()
{
    requireTheAddressClient();
    if (grbCodigo->Visible()) {
        Vd_Inscricao(true);
        requireName(*this, edtRazSocial, keys::RazNInf);
        requireName(*this, edtNomeFant, keys::FantNInf);
    }
    Vd_DsEndereco(true);
    Vd_Pais(true);
    Vd_Estado(true);
    Vd_Municipio(true);
    Vd_Bairro(true);
}

// In window mode the form's own sets are the only copies, gone with the window: without the
// identification group the changes can only be sent under the client the address names.
bool TfrmEndeNovoClie::submitsUnderTheAddressClient() const
{
    return !grbCodigo->Visible() && dtsEndeNovoClie->DataSet() == cdsEndeNovoClie;
}

void TfrmEndeNovoClie::requireTheAddressClient()
{
    if (submitsUnderTheAddressClient() && EmptyString(cdsEndeNovoClieNRINSJURORCA->AsString()))
        MensErro(msgPadrao->Msg(keys::InscCliInf), true);
}

// True (the address left entirely blank) only when all six boxes are blank; otherwise unchanged.
void TfrmEndeNovoClie::Vd_dadosEndeCli()
{
    for (const TEdit* box : {dbeEndeClie, dbePais, dbeEstado, dbeCdMuniClie, dbeCdBairClie, dbeTelClie})
        if (!EmptyString(box->Text()))
            return;
    boEndeCliInfo = true;
}

}  // namespace Cli_klv40317
