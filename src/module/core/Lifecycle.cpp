// The form's creation and close handling, its frame, and the layout of the client tab with
// and without the identification group.

#include "Cli_klv40317.h"

#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace Cli_klv40317 {

TfrmEndeNovoClie::TfrmEndeNovoClie(QWidget* parent) : TfrmRotiGeral(parent)
{
    setObjectName(QStringLiteral("frmEndeNovoClie"));
    {
        // The controls put on their palettes once, in the colours the design and the set-up
        // below give them; nothing here reads a palette.
        const PaletteBatch colours;
        setupUi(this);
        // The page control fills the area left of the button panel and follows the form's size.
        auto* clientLayout = new QVBoxLayout(clientArea());
        clientLayout->setContentsMargins(0, 0, 0, 0);
        clientLayout->addWidget(pgcPadrao);
        move(380, 169);  // where the dialog opens
        lblCodTela->setText(QStringLiteral("KLV40317"));
        grbDadosRel->setGeometry(160, 168, 225, 180);

        createRecordSets();
        fillMessages();
        createReferenceQueries();
        createRegisterQueries();
        configureClientTab();
        createServerLink();
        setUpInterlocutorList();
        setUpInterlocutorLookups();
    }

    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    OnClose = [this](QObject* sender, TCloseAction& action) { FormClose(sender, action); };
    OnActivate = [this](QObject* sender) { FormActivate(sender); };
    connectConfirmButton();
    // This screen has no destroy or form-level key handling of its own.
    OnDestroy = nullptr;
    OnKeyPress = nullptr;
}

// However the instance goes (closed, or deleted by its host with its MDI window), the next
// entry must create a new one rather than reuse a dangling pointer.
TfrmEndeNovoClie::~TfrmEndeNovoClie()
{
    if (frmEndeNovoClie == this) {
        frmEndeNovoClie = nullptr;
        boIdCriado = false;
    }
}

void TfrmEndeNovoClie::FormCreate(QObject* Sender)
{
    TfrmRotiGeral::FormCreate(Sender);
    // Both start open and empty. The interlocutor tab is built disabled (the .ui), as opening the
    // empty address set leaves it: its controls are not disabled one by one at every creation.
    cdsEndeNovoClie->CreateDataSet();
    cdsInteclieOrev->CreateDataSet();
    // A server that cannot be reached now is told by the load that follows at once, over the
    // screen, when the call to it finds no connection either: told here too, the operator got
    // the same message twice.
    const QScopedValueRollback<bool> raise(netEndeClie->ThrowException, true);
    try {
        netEndeClie->setConnected(true);
    } catch (const ENetConnectionError&) {
        // the activation's load reconnects and says why it cannot
    }
}

void TfrmEndeNovoClie::FormClose(QObject* Sender, TCloseAction& Action)
{
    boIdCriado = false;
    TfrmRotiGeral::FormClose(Sender, Action);
}

// Hiding the group closes the gap it leaves; showing it again puts every group back at its
// design place. Asking for the layout already in force moves nothing.
void TfrmEndeNovoClie::showIdentificationGroup(bool show)
{
    if (grbCodigo->Visible() == show)
        return;
    const int gap = grbCodigo->Height();
    if (show) {
        grbCodigo->show();
        grbEndPgto->setTop(grbCodigo->Top() + gap);
        grbPontoRef->setTop(grbPontoRef->Top() + gap);
    } else {
        grbCodigo->hide();
        grbEndPgto->setTop(4);
        grbPontoRef->setTop(grbPontoRef->Top() - gap);
    }
    setHeight(Height() + (show ? gap : -gap));
}

}  // namespace Cli_klv40317
