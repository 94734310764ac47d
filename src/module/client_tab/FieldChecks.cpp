// The client tab as a whole: the address check, the digit filter of the numeric boxes, capitals
// in the state sign, and the reference-point memo.

#include "Cli_klv40317.h"

#include "core/MessageKeys.h"

#include "controls/TEdit.h"
#include "controls/TMemo.h"
#include "services/Messages.h"
#include "services/Strings.h"

namespace Cli_klv40317 {

// The address is reported empty only at confirmation, and only while it is mandatory.
void TfrmEndeNovoClie::Vd_DsEndereco(bool boInforma)
{
    const bool vazio = EmptyString(dbeEndeClie->Text());
    try {
        if (dbeEndeClie->Color() == clInfoBk && boInforma && vazio)
            MensErro(msgPadrao->Msg(keys::EnderecoInf), true);
    } catch (...) {
        dbeEndeClie->setEnabled(true);
        pgcPadrao->SetActivePage(tshCliente);
        dbeEndeClie->setFocus(Qt::OtherFocusReason);
        throw;
    }
}

void TfrmEndeNovoClie::dbeEndeClieExit(QObject* /*Sender*/)
{
    // Nothing to check on leaving: an empty address is reported at confirmation.
}

// Digits and backspace pass; every other character, the clipboard shortcuts' control codes
// included, is discarded.
void TfrmEndeNovoClie::Vd_Numericos(QObject* /*Sender*/, QChar& Key)
{
    if (!isAsciiDigit(Key) && Key.unicode() != 8)
        Key = QChar();
}

// clang-format off
void TfrmEndeNovoClie::dbePaisKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeCdMuniClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeCdBairClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeCEPClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeTelClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeRamalClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeTelClie1KeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeRamalClie1KeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeCelClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeResClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
void TfrmEndeNovoClie::dbeFaxClieKeyPress(QObject* Sender, QChar& Key) { Vd_Numericos(Sender, Key); }
// clang-format on

// Small letters a to z become capitals; everything else, accented letters included, passes.
void TfrmEndeNovoClie::dbeEstadoKeyPress(QObject* /*Sender*/, QChar& Key)
{
    Key = asciiCapital(Key);
}

void TfrmEndeNovoClie::connectFieldChecks()
{
    using KeyHandler = void (TfrmEndeNovoClie::*)(QObject*, QChar&);
    const std::pair<TEdit*, KeyHandler> filters[] = {
        {dbePais, &TfrmEndeNovoClie::dbePaisKeyPress},
        {dbeCdMuniClie, &TfrmEndeNovoClie::dbeCdMuniClieKeyPress},
        {dbeCdBairClie, &TfrmEndeNovoClie::dbeCdBairClieKeyPress},
        {dbeCEPClie, &TfrmEndeNovoClie::dbeCEPClieKeyPress},
        {dbeTelClie, &TfrmEndeNovoClie::dbeTelClieKeyPress},
        {dbeRamalClie, &TfrmEndeNovoClie::dbeRamalClieKeyPress},
        {dbeTelClie1, &TfrmEndeNovoClie::dbeTelClie1KeyPress},
        {dbeRamalClie1, &TfrmEndeNovoClie::dbeRamalClie1KeyPress},
        {dbeCelClie, &TfrmEndeNovoClie::dbeCelClieKeyPress},
        {dbeResClie, &TfrmEndeNovoClie::dbeResClieKeyPress},
        {dbeFaxClie, &TfrmEndeNovoClie::dbeFaxClieKeyPress},
        {dbeEstado, &TfrmEndeNovoClie::dbeEstadoKeyPress},
    };
    for (const auto& [box, handler] : filters)
        box->OnKeyPress = [this, handler](QObject* sender, QChar& key) { (this->*handler)(sender, key); };
    dbeEndeClie->OnExit = [this](QObject* sender) { dbeEndeClieExit(sender); };
    // Tab and Shift+Tab leave the memo; Enter still starts a new line.
    dbmPtrClie->setWantTabs(false);
}

void TfrmEndeNovoClie::configureClientTab()
{
    buildClientBoxes();
    connectLocationLookups();
    connectInscription();
    connectFieldChecks();
}

}  // namespace Cli_klv40317
