/*
 * Shows a query's rows in a modal list and leaves the query on the row the user picks. A click and
 * the lookup key pressed in the associated edit both lead to Pesquisar, which asks BeforePesq,
 * opens the query if needed and has chooseRow run the list. AfterPesq runs only once a choice has
 * moved the query, so the query's current row carries the result and the returned bool tells
 * whether there was one.
 */
#include "lookup/TBtnPesquisa.h"

#include "controls/Icons.h"
#include "db/TADOIBQuery.h"
#include "db/TQueryDataSource.h"
#include "services/Events.h"
#include "services/Presenter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace klv::framework {

namespace {

// Rows whose texts decide the width of the list's columns.
constexpr int kRowsMeasured = 40;

// Enter or Return on the list chooses the current row.
class ChooseOnEnter final : public QObject {
public:
    // The dialog is also the parent, so the filter is deleted with it and needs no other owner.
    explicit ChooseOnEnter(QDialog* dialog) : QObject(dialog), m_dialog(dialog) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                m_dialog->accept();
                // Consumed here, so the key reaches neither the view nor the dialog's default
                // button.
                return true;
            }
        }
        return false;
    }

private:
    QDialog* m_dialog;
};

}  // namespace

TBtnPesquisa::TBtnPesquisa(QWidget* parent) : QToolButton(parent)
{
    setHint(QStringLiteral("Pesquisar"));
    // A click leaves the focus in the edit instead of moving it to the button.
    setFocusPolicy(Qt::NoFocus);
    setIcon(detail::themeIcon("edit-find"));
    if (icon().isNull())
        setText(QStringLiteral("..."));
    connect(this, &QToolButton::clicked, this, [this] { Pesquisar(); });
}

TBtnPesquisa::~TBtnPesquisa() = default;

// Both the tooltip and the event filter take the key from here, so the two cannot disagree.
QKeySequence TBtnPesquisa::lookupKey()
{
    return QKeySequence(Qt::Key_F2);
}

void TBtnPesquisa::setHint(const QString& hint)
{
    m_hint = hint;
    // With the hint "Pesquisar" the tooltip reads "Pesquisar (F2)"; an empty hint clears it.
    setToolTip(hint.isEmpty() ? hint
                              : QStringLiteral("%1 (%2)").arg(hint, lookupKey().toString(QKeySequence::NativeText)));
}

// Passing null detaches the button: the previous edit loses the filter and no other widget gets
// it.
void TBtnPesquisa::setAssociatedEdit(QWidget* edit)
{
    if (m_edit)
        m_edit->removeEventFilter(this);
    m_edit = edit;
    if (m_edit)
        m_edit->installEventFilter(this);
}

bool TBtnPesquisa::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The comparison includes modifiers, so Shift+F2 stays with the edit. Auto-repeats are not
        // taken either, so holding the key down does not click again.
        if (QKeySequence(key->keyCombination()) == lookupKey() && !key->isAutoRepeat()) {
            // A disabled or hidden button opens nothing, as with the mouse.
            if (isEnabled() && isVisible())
                click();
            return true;
        }
    }
    return QToolButton::eventFilter(watched, event);
}

bool TBtnPesquisa::Pesquisar()
{
    // Starts true, so a BeforePesq handler that leaves it alone lets the search go on.
    bool proceed = true;
    if (BeforePesq && !runEvent([&] { BeforePesq(this, proceed); }))
        return false;
    if (!proceed)
        return false;

    TADOIBQuery* query = m_dataSource ? m_dataSource->DataSet() : nullptr;
    if (!query) {
        messagePresenter().error(window(),
                                 QStringLiteral("O botão de pesquisa %1 não tem consulta.").arg(objectName()));
        return false;
    }
    // A query that is already active is listed as it stands, without being reopened.
    if (!query->Active() && !runEvent([&] { query->Open(); }))
        return false;

    if (query->IsEmpty()) {
        messagePresenter().information(window(), m_emptyListText);
        giveBackActivation();
        return false;
    }
    const int row = chooseRow(query);
    // Done before the row is tested, so the form gets activation back after a cancel as well.
    giveBackActivation();
    if (row < 0)
        return false;
    // Must come before AfterPesq, whose handler then finds the query on the chosen row.
    query->setCurrentRow(row);
    if (AfterPesq)
        runEvent([&] { AfterPesq(this); });
    return true;
}

int TBtnPesquisa::chooseRow(TADOIBQuery* query)
{
    QDialog dialog(window());
    dialog.setObjectName(QStringLiteral("dlgPesquisa"));
    dialog.setWindowTitle(m_title);
    dialog.setModal(true);

    auto* view = new QTableView(&dialog);
    view->setObjectName(QStringLiteral("grdPesquisa"));
    // No row numbers, rows of one fixed height: set before the model comes, so that a long
    // list does not have every row's header measured.
    view->verticalHeader()->hide();
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->setModel(query->model());
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTabKeyNavigation(false);
    view->horizontalHeader()->setStretchLastSection(true);
    // Columns fit the first rows' texts: measuring every row of a long list (a large state's
    // municipalities) would cost more than the rest of opening it.
    view->horizontalHeader()->setResizeContentsPrecision(kRowsMeasured);
    view->resizeColumnsToContents();
    const int charWidth = view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // A positive display width replaces the measured one, with two characters to spare: 10
    // characters at 7 pixels each give (10 + 2) * 7 = 84. Otherwise the measured width stays.
    for (int c = 0; c < query->FieldCount(); ++c)
        if (const int chars = query->displayWidth(query->fieldName(c)); chars > 0)
            view->setColumnWidth(c, (chars + 2) * charWidth);
    view->installEventFilter(new ChooseOnEnter(&dialog));
    connect(view, &QAbstractItemView::doubleClicked, &dialog, &QDialog::accept);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    // Needs the final column widths: a header of 500 gives 540, while one of 200 gives 240 and is
    // raised to 360.
    dialog.resize(qMax(360, view->horizontalHeader()->length() + 40), 320);

    // A negative current row starts the list at row 0, which exists because Pesquisar has already
    // turned away an empty query.
    const int start = query->currentRow() >= 0 ? query->currentRow() : 0;
    view->setCurrentIndex(query->model()->index(start, 0));
    view->setFocus();

    // Set only while exec runs, because the dialog lives on this function's stack.
    m_dialog = &dialog;
    const int result = dialog.exec();
    m_dialog = nullptr;
    if (result != QDialog::Accepted || !view->currentIndex().isValid())
        return -1;
    // The view shows the query's own model with no sorting or filtering between, so its row number
    // is valid for setCurrentRow.
    return view->currentIndex().row();
}

// Offscreen and on some window managers the form is not activated again by itself when a
// modal window of its own closes.
void TBtnPesquisa::giveBackActivation()
{
    if (QWidget* form = window(); form && form->isVisible())
        form->activateWindow();
}

}  // namespace klv::framework
