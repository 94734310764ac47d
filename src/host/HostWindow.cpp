/*
 * Runs the host's main window: a docked budget list, the menus, and the calls that open the
 * module's screen for a budget. openWindow and openDialog both end in open(), which for a dialog
 * first loads the host's sets, then calls module_.iniProc with keys and handles, and after success
 * shows the sets. The constructor only prepares the list's query; reloadBudgets() opens it and has
 * to run before there is a budget to select.
 */
#include "HostWindow.h"

#include "db/TADOIBQuery.h"
#include "services/Events.h"
#include "services/Presenter.h"

#include <QAction>
#include <QDateTime>
#include <QDockWidget>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableView>

namespace klv::host {

using klv::framework::messagePresenter;
using klv::framework::runEvent;

namespace {

// The column order is relied on by position: selectedBudget and selectBudget read columns 0 to 2
// as the three keys, and kDateColumn points at DTEVENTO. A column added before these would shift
// them.
constexpr const char* kBudgetsSql = R"(SELECT CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE, DSORCAEVENTO, DTEVENTO
FROM ORCAEVENTO
ORDER BY CDFILIAL, NRORCAEVENTO, NRSEQORCAEVE)";

QString yesNo(bool b)
{
    return b ? QStringLiteral("sim") : QStringLiteral("não");
}

constexpr int kDateColumn = 4;  // DTEVENTO

// The event date as the operators read dates everywhere else (dd/MM/yyyy HH:mm), whether the
// database hands it over as a date-time (PostgreSQL) or as ISO text (SQLite).
class BudgetListModel final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Only the displayed text of the date column is changed; other roles and columns pass through,
    // and the query's own values keep their form.
    QVariant data(const QModelIndex& index, int role) const override
    {
        const QVariant value = QIdentityProxyModel::data(index, role);
        if (role != Qt::DisplayRole || index.column() != kDateColumn)
            return value;
        // The value is tried as a date-time first and then as text in two formats, so "2024-05-03
        // 14:30:00" shows as "03/05/2024 14:30". A value that fits none of them, a null included,
        // is returned as it came.
        QDateTime when = value.toDateTime();
        if (!when.isValid())
            when = QDateTime::fromString(value.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        if (!when.isValid())
            when = QDateTime::fromString(value.toString(), Qt::ISODate);
        return when.isValid() ? when.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : value;
    }
};

}  // namespace

// Reads the form that text() writes, with blanks around the parts allowed: " 1, 25 ,3" gives "1",
// "25" and "3". "1,25" fails for its two parts and "1,,3" for its empty one; out is left untouched
// then.
bool BudgetKeys::parse(const QString& text, BudgetKeys& out)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return false;
    for (const QString& p : parts)
        if (p.trimmed().isEmpty())
            return false;
    out = {parts[0].trimmed(), parts[1].trimmed(), parts[2].trimmed()};
    return true;
}

QString BudgetKeys::text() const
{
    return cdFilial + QLatin1Char(',') + nrOrcaEvento + QLatin1Char(',') + nrSeqOrcaEve;
}

// As a child of the main window this object is destroyed with it, and the data sets with this
// object in turn. options_ must be set before buildMenu() runs, which takes the initial check mark
// from it.
HostWindow::HostWindow(LoadedModule& module, QMainWindow& mainWindow, QMdiArea& mdi, OpenOptions options)
    : QObject(&mainWindow), module_(module), mainWindow_(mainWindow), mdi_(mdi), options_(std::move(options)),
      dataSets_(new HostDataSets(this))
{
    mainWindow_.setWindowTitle(QStringLiteral("KLV - Orçamentos de eventos"));
    buildBudgetList();
    buildMenu();
    // value(0) gives an empty text, not a failure, when the module reports no package information.
    mainWindow_.statusBar()->showMessage(module_.packageInfo().value(0));
}

void HostWindow::buildBudgetList()
{
    budgets_ = new klv::framework::TADOIBQuery(this);
    budgets_->setObjectName(QStringLiteral("qryOrcamentos"));
    budgets_->setSQL(QString::fromUtf8(kBudgetsSql));
    budgets_->setDisplayLabel(QStringLiteral("CDFILIAL"), QStringLiteral("Filial"));
    budgets_->setDisplayLabel(QStringLiteral("NRORCAEVENTO"), QStringLiteral("Orçamento"));
    budgets_->setDisplayLabel(QStringLiteral("NRSEQORCAEVE"), QStringLiteral("Seq."));
    budgets_->setDisplayLabel(QStringLiteral("DSORCAEVENTO"), QStringLiteral("Descrição"));
    budgets_->setDisplayLabel(QStringLiteral("DTEVENTO"), QStringLiteral("Data do evento"));

    budgetList_ = new QTableView;
    budgetList_->setObjectName(QStringLiteral("tblOrcamentos"));
    budgetList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    budgetList_->setSelectionMode(QAbstractItemView::SingleSelection);
    budgetList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    budgetList_->verticalHeader()->hide();
    auto* listModel = new BudgetListModel(budgetList_);
    // The proxy keeps rows and columns in place, so a row number in the view is also the row
    // number in budgets_. A sorting or filtering model here would break selectedBudget and
    // selectBudget, which use the number without mapping it.
    listModel->setSourceModel(budgets_->model());
    budgetList_->setModel(listModel);
    // Opens the selected row, which single selection of whole rows makes the one clicked; without
    // a selection nothing happens.
    connect(budgetList_, &QTableView::doubleClicked, this, [this] {
        BudgetKeys keys;
        if (selectedBudget(keys))
            openWindow(keys);
    });

    auto* dock = new QDockWidget(QStringLiteral("Orçamentos"), &mainWindow_);
    dock->setObjectName(QStringLiteral("dckOrcamentos"));
    // Movable is the only feature granted, so the operator can neither close nor float the list
    // and lose sight of it.
    dock->setFeatures(QDockWidget::DockWidgetMovable);
    dock->setWidget(budgetList_);
    mainWindow_.addDockWidget(Qt::LeftDockWidgetArea, dock);
    // Wide enough for the keys and most of the description.
    mainWindow_.resizeDocks({dock}, {440}, Qt::Horizontal);
}

void HostWindow::buildMenu()
{
    QMenu* menu = mainWindow_.menuBar()->addMenu(QStringLiteral("&Orçamento"));
    QAction* window = menu->addAction(QStringLiteral("Abrir cadastro em &janela"));
    window->setObjectName(QStringLiteral("actAbrirJanela"));
    window->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    // The menu action can be triggered with nothing selected, so unlike the double click it tells
    // the operator what is needed.
    connect(window, &QAction::triggered, this, [this] {
        BudgetKeys keys;
        if (selectedBudget(keys))
            openWindow(keys);
        else
            messagePresenter().information(&mainWindow_, QStringLiteral("Selecione um orçamento na lista."));
    });
    QAction* dialog = menu->addAction(QStringLiteral("Abrir cadastro em &diálogo"));
    dialog->setObjectName(QStringLiteral("actAbrirDialogo"));
    dialog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(dialog, &QAction::triggered, this, [this] {
        BudgetKeys keys;
        if (selectedBudget(keys))
            openDialog(keys);
        else
            messagePresenter().information(&mainWindow_, QStringLiteral("Selecione um orçamento na lista."));
    });
    menu->addSeparator();
    showIdentification_ = menu->addAction(QStringLiteral("Mostrar a &identificação do cliente"));
    showIdentification_->setObjectName(QStringLiteral("actMostrarIdentificacao"));
    showIdentification_->setCheckable(true);
    showIdentification_->setChecked(options_.showIdentification);
    // The choice is only stored here; open() passes it on, so it takes effect with the next screen
    // opened and not with one already open.
    connect(showIdentification_, &QAction::toggled, this, [this](bool on) { options_.showIdentification = on; });
    QAction* reload = menu->addAction(QStringLiteral("&Atualizar a lista"));
    reload->setObjectName(QStringLiteral("actAtualizar"));
    // Reading the list goes to the database, and runEvent turns a failure there into an error
    // message.
    connect(reload, &QAction::triggered, this, [this] { runEvent([this] { reloadBudgets(); }); });
    QAction* state = menu->addAction(QStringLiteral("&Estado do módulo"));
    state->setObjectName(QStringLiteral("actEstadoModulo"));
    connect(state, &QAction::triggered, this, [this] { showModuleState(); });
    QAction* hostSets = menu->addAction(QStringLiteral("Dados do &host"));
    hostSets->setObjectName(QStringLiteral("actDadosHost"));
    connect(hostSets, &QAction::triggered, this, [this] { showDataSets(); });
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("&Sair"));
    quit->setObjectName(QStringLiteral("actSair"));
    connect(quit, &QAction::triggered, &mainWindow_, &QMainWindow::close);

    QMenu* windows = mainWindow_.menuBar()->addMenu(QStringLiteral("&Janelas"));
    windows->addAction(QStringLiteral("&Cascata"), &mdi_, &QMdiArea::cascadeSubWindows);
    windows->addAction(QStringLiteral("&Lado a lado"), &mdi_, &QMdiArea::tileSubWindows);
}

void HostWindow::reloadBudgets()
{
    // Closing and opening again runs the query anew. An exception from Open() goes on to the
    // caller, so a caller has to be ready for it, as the menu action is.
    budgets_->Close();
    budgets_->Open();
    budgetList_->resizeColumnsToContents();
    // The first row is selected only when no selection is left, so that the menu actions have a
    // budget to work on; an empty list stays without one.
    if (budgets_->RecordCount() > 0 && !budgetList_->selectionModel()->hasSelection())
        budgetList_->selectRow(0);
}

// Compares the keys as exact texts, so "01" does not find "1". When no row matches, the selection
// stays as it was.
bool HostWindow::selectBudget(const BudgetKeys& keys)
{
    for (int row = 0; row < budgets_->RecordCount(); ++row) {
        if (budgets_->value(row, 0).toString() == keys.cdFilial &&
            budgets_->value(row, 1).toString() == keys.nrOrcaEvento &&
            budgets_->value(row, 2).toString() == keys.nrSeqOrcaEve) {
            budgetList_->selectRow(row);
            return true;
        }
    }
    return false;
}

bool HostWindow::selectedBudget(BudgetKeys& keys) const
{
    const QModelIndexList rows = budgetList_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    // The keys come from the query by row number and not from the view's cells, so display
    // formatting cannot reach them.
    const int row = rows.first().row();
    keys = {budgets_->value(row, 0).toString(), budgets_->value(row, 1).toString(), budgets_->value(row, 2).toString()};
    return true;
}

bool HostWindow::openWindow(const BudgetKeys& keys)
{
    return open(keys, false);
}

bool HostWindow::openDialog(const BudgetKeys& keys)
{
    return open(keys, true);
}

// Common path of both modes. It returns false when loading the sets or the module call ended by an
// abort or an error, and a failed load keeps the module from being called at all.
bool HostWindow::open(const BudgetKeys& keys, bool dialog)
{
    // A dialog writes into sets the host has just read for this budget.
    if (dialog && !runEvent([&] { dataSets_->loadBudget(keys.cdFilial, keys.nrOrcaEvento, keys.nrSeqOrcaEve); }))
        return false;
    // The order is the module's calling convention: counted from 0, the handles are elements 5 and
    // 6. They are read here, after loadBudget, because loading replaces the data sources; window
    // mode passes 0 for both.
    const QVariantList params{options_.entry,
                              keys.cdFilial,
                              keys.nrOrcaEvento,
                              keys.nrSeqOrcaEve,
                              options_.showIdentification,
                              dialog ? dataSets_->addressHandle() : qint64(0),
                              dialog ? dataSets_->interlocutorHandle() : qint64(0)};
    mainWindow_.statusBar()->showMessage(
        QStringLiteral("Cadastro do orçamento %1 em modo %2").arg(keys.text(), dialog ? "diálogo" : "janela"));
    const bool ok = runEvent([&] { module_.iniProc(params); });
    // The sets are shown only after a dialog call that returned normally; after an abort or an
    // error the former view, if there is one, stays.
    if (ok && dialog)
        showDataSets();
    return ok;
}

void HostWindow::showDataSets()
{
    // The former view goes first because its tables are a snapshot of older data. Its parent is
    // closed, not the view itself, which would leave an empty frame in the area.
    if (dataSetsView_)
        dataSetsView_->parentWidget()->close();  // its subwindow
    QWidget* view = createDataSetsView(dataSets_->address(), dataSets_->interlocutors());
    QMdiSubWindow* sub = mdi_.addSubWindow(view);
    // Closing the subwindow deletes it together with the view inside.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    dataSetsView_ = view;
}

void HostWindow::showModuleState()
{
    runEvent([this] {
        // The pointer is only meaningful while an instance lives; after a close it may dangle.
        const bool live = module_.boIdCriado();
        const QObject* form = live ? module_.frmEndeNovoClie() : nullptr;
        // The five texts are filled in with one arg() call, so a percent sign followed by a digit
        // inside a module text is not taken for a place to fill.
        messagePresenter().information(
            &mainWindow_,
            QStringLiteral("Módulo: %1\nfrmEndeNovoClie: %2\nboIdCriado: %3\nboEndeCliInfo: %4\nstIdInc: \"%5\"")
                .arg(module_.packageInfo().join(QStringLiteral("; ")),
                     form ? form->objectName() : QStringLiteral("(nenhum)"), yesNo(live),
                     yesNo(module_.boEndeCliInfo()), module_.stIdInc()));
    });
}

}  // namespace klv::host
