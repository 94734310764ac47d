// What a confirmation writes once its checks passed: the form's own address record, the copies
// in the destination data sets, the interlocutor snapshot, and the submission of the pending
// changes to the application server.

#include "Cli_klv40317.h"

#include "confirm/Destinations.h"

#include "app/ShowAvi.h"
#include "app/TApplication.h"
#include "dataset/LocalTime.h"
#include "db/DBGeral.h"
#include "services/LocalCache.h"
#include "services/Strings.h"

#include <QMainWindow>
#include <QVariantList>

#include <utility>

namespace Cli_klv40317 {

namespace {

confirm::BudgetKeys keysOf(const TfrmEndeNovoClie& form)
{
    return {form.stCdFilial, form.stNrOrcaEvento, form.stNrSeqOrcaEve};
}

}  // namespace

// Table A: the budget's keys, then every client-tab box into its field, in the boxes' order.
void TfrmEndeNovoClie::writeOwnAddressRecord()
{
    if (cdsEndeNovoClie->State() != dsEdit && cdsEndeNovoClie->State() != dsInsert)
        cdsEndeNovoClie->Edit();  // on an empty set this appends the budget's first record
    cdsEndeNovoClieCDFILIAL->setAsString(stCdFilial);
    cdsEndeNovoClieNRORCAEVENTO->setAsString(stNrOrcaEvento);
    cdsEndeNovoClieNRSEQORCAEVE->setAsString(stNrSeqOrcaEve);
    for (const BoxField& box : clientBoxes())
        storeBox(box);
    cdsEndeNovoClie->Post();  // enables the interlocutor tab
}

// Table B into the data set behind dtsEndeNovoClie, on the budget's first record there.
void TfrmEndeNovoClie::writeAddressDestination()
{
    TClientDataSet* destination = dtsEndeNovoClie->DataSet();
    confirm::writeBudgetRecord(*destination, keysOf(*this), [this](TClientDataSet& d) {
        auto set = [&d](const char* field, const QString& text) {
            d.FieldByName(QString::fromLatin1(field)).setAsString(text);
        };
        set("CDFILIAL", stCdFilial);
        set("NRORCAEVENTO", stNrOrcaEvento);
        set("NRSEQORCAEVE", stNrSeqOrcaEve);
        // Without the identification the own record keeps the inscription it names its client by.
        if (!submitsUnderTheAddressClient())
            set("NRINSJURORCA", dbeInscricao->Text());
        set("IDTPINJUORCA", cdsEndeNovoClieIDTPINJUORCA->AsString());
        set("NMFANTCLIE", edtNomeFant->Text());
        set("NMRAZSOCCLIE", edtRazSocial->Text());
        for (const BoxField& box : clientBoxes()) {
            if (box.field == cdsEndeNovoClieNMRAZSOCCLIE || box.field == cdsEndeNovoClieNMFANTCLIE)
                continue;
            d.FieldByName(box.field->FieldName()).setAsString(boxText(box));
        }
    });
}

// The snapshot holds every interlocutor with its pending changes; a blank entry value also
// reloads the set from it, which leaves its content alone and makes the first row current.
void TfrmEndeNovoClie::takeInterlocutorSnapshot()
{
    TDataSetData snapshot = cdsInteclieOrev->Data();
    if (!stIdEntrada.trimmed().isEmpty()) {
        cdsAuxInteClieOrev->setData(std::move(snapshot));  // the only copy the snapshot needs
        return;
    }
    cdsAuxInteClieOrev->setData(snapshot);
    // With the same columns the copy holds exactly what was handed to it: no need to copy it out.
    const bool sameColumns = cdsAuxInteClieOrev->FieldDefs() == cdsInteclieOrev->FieldDefs();
    cdsInteclieOrev->setData(sameColumns ? std::move(snapshot) : cdsAuxInteClieOrev->Data());
}

// Copied into the host's set, the form's own rows are only read: the detail controls are
// filled once, from the row the walk ends on, instead of at every row it passes. Copied in
// place, every row is stored through the controls, so they follow each row as always.
void TfrmEndeNovoClie::copyInterlocutorsToDestination()
{
    TClientDataSet& destination = *dtsInteclieOrev->DataSet();
    const klv::framework::TDBGrid::FollowPause gridStill(dbgInter);  // it shows the row the walk ends on
    const klv::framework::TLocalTimeMoment oneZone;                  // each row copies its birth date
    if (&destination == cdsInteclieOrev) {
        const klv::framework::TReadMoment oneMoment;  // each row's store checks its codes
        confirm::copyInterlocutors(*cdsInteclieOrev, destination, keysOf(*this));
        return;
    }
    auto fillOnce = [this] {
        interlocutorFillDeferred_ = false;
        if (std::exchange(interlocutorFillPending_, false))
            cdsInteclieOrevAfterScroll(*cdsInteclieOrev);
    };
    interlocutorFillDeferred_ = true;
    try {
        confirm::copyInterlocutors(*cdsInteclieOrev, destination, keysOf(*this));
    } catch (...) {
        fillOnce();
        throw;
    }
    fillOnce();
}

// Every interlocutor takes the client code of the address record: its kind and its number.
// Each row is stored, with the interlocutor checks. The checks of the whole walk see one moment
// of the reference tables, so the codes the interlocutors share are looked up once.
void TfrmEndeNovoClie::writeClientCodes()
{
    const QString cdCliente = cdsEndeNovoClieIDTPINJUORCA->AsString() + cdsEndeNovoClieNRINSJURORCA->AsString();
    const klv::framework::TReadMoment oneMoment;
    const klv::framework::TLocalTimeMoment oneZone;  // each row's store checks and stores its birth date
    const klv::framework::TDBGrid::FollowPause gridStill(dbgInter);  // it shows the row the walk ends on
    for (cdsInteclieOrev->First(); !cdsInteclieOrev->Eof(); cdsInteclieOrev->Next()) {
        cdsInteclieOrev->Edit();
        cdsInteclieOrevFields.CDCLIENTE->setAsString(cdCliente);
        cdsInteclieOrev->Post();
    }
}

// One SetCliente call with the pending changes of both sets, under the busy indicator. A failure
// anywhere hides the indicator and goes on outwards with nothing undone and nothing merged; the
// inscription box is open again, so a refused inscription can be corrected and sent again.
void TfrmEndeNovoClie::submitToServer()
{
    const bool inscriptionOpen = dbeInscricao->Enabled();
    const BusyIndicator busy(TApplication::instance()->MainForm(), 6);
    try {
        dbeInscricao->setEnabled(false);  // for the rest of the form's life once stored
        const std::string endereco = cdsEndeNovoClie->DeltaTextOrNull();
        const std::string interlocutores = cdsInteclieOrev->DeltaTextOrNull();
        (void)SetCliente(endereco, interlocutores);
        cdsEndeNovoClie->MergeChangeLog();
        rememberOwnInscription();  // the server has registered it
        for (const char* table : {"CLIENTE", "INTECLIE", "ENDECLIE"})
            AtualizaLocalCache(QVariantList{QString::fromLatin1(table)});
    } catch (...) {
        dbeInscricao->setEnabled(inscriptionOpen);
        throw;
    }
}

}  // namespace Cli_klv40317
