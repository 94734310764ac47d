// The interlocutor list: the grid and its level words, the detail controls below it filled from
// the current record at every scroll and written back when the record is stored, with the
// checks of that store.

#include "Cli_klv40317.h"

#include "core/MessageKeys.h"

#include "controls/TPageControl.h"
#include "dataset/LocalTime.h"
#include "services/Abort.h"
#include "services/Events.h"
#include "services/Strings.h"

#include <QDate>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QScopedValueRollback>

#include <cstdlib>

namespace Cli_klv40317 {

namespace {

const QString kLevelField = QStringLiteral("IDTPINTECLOREV");

// Level codes and the message keys of their words, in the order they are compared.
struct Level {
    const char* code;
    const char* key;
};
constexpr Level kLevels[] = {
    {"G", keys::Gerente}, {"P", keys::Presidente}, {"D", keys::Diretor}, {"F", keys::Funcionario}, {"O", keys::Outros},
};
// The order the level column's pick list offers them.
constexpr const char* kPickListKeys[] = {keys::Diretor, keys::Funcionario, keys::Gerente, keys::Presidente,
                                         keys::Outros};

// Esc anywhere on the tab, where no control took it, cancels what the tab is editing.
class CancelOnEscape final : public QObject {
public:
    CancelOnEscape(QWidget* area, std::function<void()> cancel) : QObject(area), cancel_(std::move(cancel))
    {
        area->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        runEvent(cancel_);
        return true;
    }

private:
    std::function<void()> cancel_;
};

}  // namespace

// The detail boxes and their fields, in filling order: codes before the boxes their change
// handlers clear, the two name displays last.
void TfrmEndeNovoClie::buildInterlocutorBoxes()
{
    const InterlocutorFields& f = cdsInteclieOrevFields;
    interlocutorBoxes_ = {
        {depData, f.DTNASCINCLOREV},
        {edtRamal1, f.NRTEL1INCLOREV},
        {edtCodRamal1, f.NRRAM1INCLOREV},
        {edtRamal2, f.NRTEL2INCLOREV},
        {edtCodRamal2, f.NRRAM2INCLOREV},
        {edtFax, f.NRFAXINCLOREV},
        {edtCel, f.NRCELULINCLOREV},
        {edtRes, f.NRTELREINCLOREV},
        {cbbTipo, f.IDENDEINCLOREV},
        {edtEnd, f.DSENDEINCLOREV},
        {edtBairro, f.NMBAIRINCLOREV},
        {edtCep, f.NRCEPINCLOREV},
        {edtPais, f.CDPAIS},
        {edtEst, f.SGESTADO},
        {edtMun, f.CDMUNICIPIO},
        {edtMail, f.DSEMAILICLOREV},
        {edtMostraPais, f.NMPAIS, BoxField::NameDisplay},
        {edtMostraMun, f.NMMUNICIPIO, BoxField::NameDisplay},
    };
}

void TfrmEndeNovoClie::setUpInterlocutorList()
{
    buildInterlocutorBoxes();

    // The grid stays on the form's own interlocutors in both modes.
    dbgInter->setDataSource(ownInteclieOrevSource_);
    dbgInter->setColumns({QStringLiteral("NMINTECLIEOREV"), QStringLiteral("DSCARGINCLOREV"), kLevelField});
    dbgInter->setColor(clInfoBk);
    QStringList words;
    for (const char* key : kPickListKeys)
        words << msgPadrao->Msg(QString::fromLatin1(key));
    dbgInter->setPickList(kLevelField, words);
    // Cells edited in place, titles shown and resizable, lines drawn, Tab from cell to cell,
    // no record indicator; the grid keeps a row being inserted when the focus leaves it.
    dbgInter->horizontalHeader()->show();
    dbgInter->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    dbgInter->verticalHeader()->hide();
    dbgInter->setShowGrid(true);
    dbgInter->setTabKeyNavigation(true);
    dbgInter->OnEnter = [this](QObject* sender) { dbgInterEnter(sender); };
    dbgInter->OnKeyPress = [this](QObject* sender, QChar& key) { dbgInterKeyPress(sender, key); };

    cdsInteclieOrevFields.IDTPINTECLOREV->OnGetText = [this](TField& field, QString& text, bool displayText) {
        cdsInteclieOrevIDTPINTECLOREVGetText(field, text, displayText);
    };
    cdsInteclieOrevFields.IDTPINTECLOREV->OnSetText = [this](TField& field, const QString& text) {
        cdsInteclieOrevIDTPINTECLOREVSetText(field, text);
    };
    cdsInteclieOrev->AfterScroll = [this](TClientDataSet& set) { cdsInteclieOrevAfterScroll(set); };
    // A list that opens empty has no row to scroll to: its detail controls are emptied all the
    // same, so they never show an interlocutor of the budget loaded before.
    cdsInteclieOrev->AfterOpen = [this](TClientDataSet& set) {
        if (set.IsEmpty())
            cdsInteclieOrevAfterScroll(set);
    };
    cdsInteclieOrev->BeforePost = [this](TClientDataSet& set) { cdsInteclieOrevBeforePost(set); };
    cdsInteclieOrev->AfterPost = [this](TClientDataSet& set) {
        interlocutorDetailsTouched_ = false;
        sequenceCodes_.afterStore(set, *cdsInteclieOrevFields.CDINTECLIEOREV);
    };
    // A cancelled edit moves to no other record: the controls show the record as it was again.
    cdsInteclieOrev->AfterCancel = [this](TClientDataSet& set) { cdsInteclieOrevAfterScroll(set); };
    new CancelOnEscape(tshInterlocutor, [this] {
        if (cdsInteclieOrev->State() == dsEdit || cdsInteclieOrev->State() == dsInsert)
            cdsInteclieOrev->Cancel();
    });

    for (TEdit* edit : {static_cast<TEdit*>(depData), edtFax, edtCel, edtRes, edtRamal1, edtCodRamal1, edtRamal2,
                        edtCodRamal2, edtEnd, edtBairro, edtCep, edtMail})
        edit->OnChange = [this](QObject* sender) { edtEndChange(sender); };
    cbbTipo->OnChange = [this](QObject* sender) { edtEndChange(sender); };
    depData->setValidDateColor(clBlue);
    depData->OnExit = [this](QObject* sender) { depDataExit(sender); };
    tshInterlocutor->OnEnter = [this](QObject* sender) { tshInterlocutorEnter(sender); };
    tshInterlocutor->OnExit = [this](QObject* sender) { tshInterlocutorExit(sender); };
    connect(pgcPadrao, &QTabWidget::currentChanged, this, [this] {
        if (interlocutorFillPending_ && !interlocutorFillDeferred_ && pgcPadrao->ActivePage() == tshInterlocutor)
            fillInterlocutorDetail();
    });
}

// --- Level words -------------------------------------------------------------------------------

// Only the five capitals have a word; any other stored code shows an empty cell.
void TfrmEndeNovoClie::cdsInteclieOrevIDTPINTECLOREVGetText(TField& Sender, QString& Text, bool /*DisplayText*/)
{
    const QString code = Sender.AsString();
    for (const Level& level : kLevels) {
        if (code == QLatin1String(level.code)) {
            Text = msgPadrao->Msg(QString::fromLatin1(level.key));
            return;
        }
    }
}

// A word that is none of the five leaves the level as it was; an empty level is reported when
// the interlocutor is stored.
void TfrmEndeNovoClie::cdsInteclieOrevIDTPINTECLOREVSetText(TField& Sender, const QString& Text)
{
    for (const Level& level : kLevels)
        if (Text == msgPadrao->Msg(QString::fromLatin1(level.key)))
            Sender.setAsString(QString::fromLatin1(level.code));
}

// The level is chosen from the pick list only: what is typed in its column is discarded.
void TfrmEndeNovoClie::dbgInterKeyPress(QObject* /*Sender*/, QChar& Key)
{
    const TField* field = dbgInter->SelectedField();
    if (field && field->FieldName() == kLevelField)
        Key = QChar();
}

// --- Filling the detail controls -----------------------------------------------------------------

// The detail controls follow the current row while their tab is shown; behind the client tab
// they are filled when the tab comes to the front, or before a row is stored from them.
void TfrmEndeNovoClie::cdsInteclieOrevAfterScroll(TClientDataSet& /*DataSet*/)
{
    interlocutorDetailsTouched_ = false;
    if (interlocutorFillDeferred_ || pgcPadrao->ActivePage() != tshInterlocutor) {
        interlocutorFillPending_ = true;
        return;
    }
    fillInterlocutorDetail();
}

void TfrmEndeNovoClie::fillInterlocutorDetail()
{
    interlocutorFillPending_ = false;
    boCarregaInter = true;
    const auto loaded = qScopeGuard([this] { boCarregaInter = false; });
    for (const BoxField& d : interlocutorBoxes_)
        fillBox(d);
}

void TfrmEndeNovoClie::edtEndChange(QObject* Sender)
{
    editInterlocutorFrom(Sender);
}

void TfrmEndeNovoClie::editInterlocutorFrom(QObject* sender)
{
    if (boCarregaInter)
        return;
    interlocutorDetailsTouched_ = true;
    TClientDataSet& set = *cdsInteclieOrev;
    if (!(set.State() == dsBrowse && set.IsEmpty())) {
        set.Edit();
        return;
    }
    // On an empty list the edit begins a new interlocutor, whose filling would wipe out what was
    // just typed or chosen here: it is put back afterwards.
    auto* edit = qobject_cast<TEdit*>(sender);
    auto* combo = qobject_cast<TComboBox*>(sender);
    const QString typed = edit ? edit->QLineEdit::text() : QString();
    const int chosen = combo ? combo->ItemIndex() : -1;
    set.Edit();
    if (edit)
        edit->setText(typed);
    else if (combo)
        combo->setItemIndex(chosen);
    interlocutorDetailsTouched_ = true;
}

// --- Storing -------------------------------------------------------------------------------------

void TfrmEndeNovoClie::cdsInteclieOrevBeforePost(TClientDataSet& /*DataSet*/)
{
    const QScopedValueRollback<bool> storing(storingInterlocutor_, true);
    if (interlocutorFillPending_)
        fillInterlocutorDetail();  // the row is stored from its controls: they show it first
    if (EmptyString(cdsInteclieOrevFields.NMINTECLIEOREV->AsString())) {
        cdsInteclieOrevFields.NMINTECLIEOREV->FocusControl();
        MensErro(msgPadrao->Msg(keys::NmIntInf), true);
    } else if (EmptyString(cdsInteclieOrevFields.IDTPINTECLOREV->AsString())) {
        cdsInteclieOrevFields.IDTPINTECLOREV->FocusControl();
        MensErro(msgPadrao->Msg(keys::NivelIntInf), true);
    }
    Vd_Data();
    Vd_PaisInter();
    Vd_EstadoInter();
    Vd_MunicipioInter();

    cdsInteclieOrevFields.CDINTECLIEOREV->setAsString(interlocutorSequenceCode());
    for (const BoxField& d : interlocutorBoxes_)
        storeBox(d);
    const TClientDataSet& set = *cdsInteclieOrev;
    sequenceCodes_.beforeStore(set, *cdsInteclieOrevFields.CDINTECLIEOREV,
                               set.State() == dsEdit ? set.RecNo() - 1 : -1);
}

// The position of the record in the list (for a new one, the position it takes once stored),
// unless another row of the list holds that code already: two rows with one code would be one
// interlocutor for the confirmation and the server. Then one past the highest code of the list.
QString TfrmEndeNovoClie::interlocutorSequenceCode() const
{
    const TClientDataSet& set = *cdsInteclieOrev;
    const TField& codeField = *cdsInteclieOrevFields.CDINTECLIEOREV;
    const QString byPosition = Ajusta(QString::number(std::abs(set.RecNo())), 2);
    // The record being edited gives its own code up; a record being inserted is no stored row.
    const int self = set.State() == dsEdit ? set.RecNo() - 1 : -1;
    // Whether the code is taken is a hash lookup; the highest code comes from the kept counts.
    bool taken = false;
    for (int row : set.storedRowsHolding(codeField, byPosition))
        taken = taken || row != self;
    if (!taken)
        return byPosition;
    return Ajusta(QString::number(sequenceCodes_.highestApart(set, codeField, self) + 1), 2);
}

// The birth date must lie before today. An empty box reports the zero date, so an interlocutor
// without a birth date passes; a date typed only in part, or one that does not exist, is refused
// rather than stored as no date.
void TfrmEndeNovoClie::Vd_Data()
{
    const bool typedButInvalid = !depData->IsEmpty() && !depData->HoldsValidDate();
    if (typedButInvalid) {
        focusShowing(depData);
        MensErro(msgPadrao->Msg(keys::DataNascInv), true);
    }
    if (depData->GetDate() >= klv::framework::localToday()) {
        focusShowing(depData);
        MensErro(msgPadrao->Msg(keys::DataInv), true);
    }
}

void TfrmEndeNovoClie::depDataExit(QObject* /*Sender*/)
{
    (void)depData->CheckValidDate();  // paints a valid date in its colour; nothing else here
}

// --- Focus -----------------------------------------------------------------------------------------

// Entering the grid stores the pending interlocutor, so what was entered below the grid survives
// the click or the Tab that brought the focus.
void TfrmEndeNovoClie::dbgInterEnter(QObject* /*Sender*/)
{
    if (dropUntouchedNewInterlocutor())
        return;
    const DataSetState state = cdsInteclieOrev->State();
    if (state == dsEdit || state == dsInsert)
        cdsInteclieOrev->Post();
}

// A refusal of the store that brought the focus here from the other tab chose its control.
void TfrmEndeNovoClie::tshInterlocutorEnter(QObject* /*Sender*/)
{
    if (storingInterlocutor_)
        return;
    cdsInteclieOrevFields.NMINTECLIEOREV->FocusControl();
}

void TfrmEndeNovoClie::tshInterlocutorExit(QObject* /*Sender*/)
{
    dropUntouchedNewInterlocutor();
}

bool TfrmEndeNovoClie::dropUntouchedNewInterlocutor()
{
    TClientDataSet& set = *cdsInteclieOrev;
    if (set.State() != dsInsert || set.Modified() || interlocutorDetailsTouched_)
        return false;
    set.Cancel();
    return true;
}

}  // namespace Cli_klv40317
