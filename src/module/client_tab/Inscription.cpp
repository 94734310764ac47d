// The client's inscription: the register queries on CLIENTE, Vd_Inscricao with the budget's own
// inscription it accepts, and the inscription box's enter, key-press and exit handlers.

#include "Cli_klv40317.h"

#include "core/MessageKeys.h"

#include "services/Messages.h"
#include "services/Strings.h"

#include <algorithm>

namespace Cli_klv40317 {

void TfrmEndeNovoClie::createRegisterQueries()
{
    qryVerifCliente = newQuery("qryVerifCliente",
                               {"SELECT", "   IDTPIJURCLIE,", "   NRINSJURCLIE", "FROM", "   CLIENTE", "WHERE",
                                "   (CDCLIENTE = :P_CDCLIENTE)"},
                               {});
    qryInsJurClie = newQuery("qryInsJurClie",
                             {"SELECT", "   NRINSJURCLIE", "FROM", "   CLIENTE", "WHERE",
                              "   (NRINSJURCLIE = :P_NRINSJURCLIE) AND", "   (IDTPIJURCLIE = :P_IDTPIJURCLIE)"},
                             {});
}

void TfrmEndeNovoClie::connectInscription()
{
    dbeInscricao->OnEnter = [this](QObject* s) { dbeInscricaoEnter(s); };
    dbeInscricao->OnKeyPress = [this](QObject* s, QChar& key) { dbeInscricaoKeyPress(s, key); };
    dbeInscricao->OnExit = [this](QObject* s) { dbeInscricaoExit(s); };
}

void TfrmEndeNovoClie::Vd_Inscricao(bool boInforma)
{
    const QString texto = dbeInscricao->Text();
    refocusOnFailure(
        dbeInscricao,
        [&] {
            if (EmptyString(texto)) {
                if (boInforma)
                    MensErro(msgPadrao->Msg(keys::InscInf), true);
                return;
            }
            // The kind letter "C" asks for the client's inscription.
            QString numero = QStringLiteral("C") + texto;
            const QString tipo = Ajusta_Inscricao(numero);
            // Letters belong only to a CNPJ of the alphanumeric kind; any other text with letters
            // is a mistyped one, refused before anything is stored.
            if (std::any_of(texto.cbegin(), texto.cend(), isAsciiLetter) && tipo != u"J")
                MensErro(msgPadrao->Msg(keys::InscInv), true);

            editIfBrowsing(cdsEndeNovoClie);  // on an empty set this begins the budget's address record
            cdsEndeNovoClieIDTPINJUORCA->setAsString(tipo);
            cdsEndeNovoClieNRINSJURORCA->setAsString(numero);

            dbeInscricao->setText(cdsEndeNovoClieNRINSJURORCA->AsString());
            dbeInscricao->setEditMask(PictPess(cdsEndeNovoClieIDTPINJUORCA->AsString()));

            const QString tipoGravado = cdsEndeNovoClieIDTPINJUORCA->AsString();
            const QString numeroGravado = cdsEndeNovoClieNRINSJURORCA->AsString();
            // The inscription the budget's own record holds (as loaded or as last submitted) is the
            // budget's client, whom the register knows once it was submitted: not a duplicate.
            const bool propria = isOwnInscription(tipoGravado, numeroGravado);
            // A new address record may not take a client code the register already holds.
            if (!propria && pgcPadrao->ActivePage() != tshInterlocutor && cdsEndeNovoClie->State() == dsInsert) {
                qryVerifCliente->reopen({{QStringLiteral("P_CDCLIENTE"), tipoGravado + numeroGravado}});
                if (!qryVerifCliente->IsEmpty())
                    MensErro(msgPadrao->Msg(keys::InscCad), true);
            }
            if (!propria && tipoGravado != u"O" && tipoGravado != u"I") {
                qryInsJurClie->reopen({{QStringLiteral("P_NRINSJURCLIE"), numeroGravado},
                                       {QStringLiteral("P_IDTPIJURCLIE"), tipoGravado}});
                if (!qryInsJurClie->IsEmpty())
                    MensErro(msgPadrao->Msg(keys::InscCad), true);
            }
        },
        tshCliente);
}

// --- The budget's own inscription ----------------------------------------------------------

void TfrmEndeNovoClie::rememberOwnInscription()
{
    const bool held = cdsEndeNovoClie->Active() && !cdsEndeNovoClie->IsEmpty();
    ownInscriptionType_ = held ? cdsEndeNovoClieIDTPINJUORCA->AsString() : QString();
    ownInscriptionNumber_ = held ? cdsEndeNovoClieNRINSJURORCA->AsString() : QString();
}

void TfrmEndeNovoClie::forgetInscriptionOfThePreviousBudget()
{
    dbeInscricao->setEditMask(QString());
    dbeInscricao->clear();
    dbeInscricao->setEnabled(true);
}

bool TfrmEndeNovoClie::isOwnInscription(const QString& tipo, const QString& numero) const
{
    return !EmptyString(ownInscriptionNumber_) && numero == ownInscriptionNumber_ && tipo == ownInscriptionType_;
}

// --- The inscription box's handlers ----------------------------------------------------------

// The operator edits the plain text.
void TfrmEndeNovoClie::dbeInscricaoEnter(QObject* /*Sender*/)
{
    dbeInscricao->setEditMask(QString());
}

// The digit filter's rule, and letters too (an alphanumeric CNPJ), small ones turned to capitals.
void TfrmEndeNovoClie::dbeInscricaoKeyPress(QObject* Sender, QChar& Key)
{
    Key = asciiCapital(Key);
    if (!isAsciiCapital(Key))
        Vd_Numericos(Sender, Key);
}

void TfrmEndeNovoClie::dbeInscricaoExit(QObject* /*Sender*/)
{
    Vd_Inscricao(false);
}

}  // namespace Cli_klv40317
