// The demo host's own code in this process, with the module loaded at run time from its
// library (never linked), a real klv-appserver and the seeded SQLite file as the host's database.

#include "HostFixture.h"
#include "HostWindow.h"
#include "ModuleLoader.h"
#include "StartupConfig.h"
#include "support/NginxBalancer.h"
#include "support/WhenModal.h"

#include "app/TApplication.h"
#include "controls/Colors.h"
#include "controls/TPageControl.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"
#include "db/DBGeral.h"
#include "db/TQueryDataSource.h"  // TBtnPesquisa.h needs the complete type
#include "forms/TfrmRotiGeral.h"
#include "grid/TDBGrid.h"
#include "klv/data/layouts.h"
#include "lookup/TBtnPesquisa.h"
#include "services/Config.h"
#include "services/Presenter.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using klv::host::BudgetKeys;
using klv::host::HostWindow;
using klv::host::LoadedModule;

namespace {

// Errors the host or the module would show in a message box.
class RecordingPresenter final : public klv::framework::IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override { errors << text; }
    void information(QWidget*, const QString& text) override { infos << text; }
    bool confirm(QWidget*, const QString&) override { return false; }
    QStringList errors;
    QStringList infos;
};

struct World {
    World()
    {
        app.setPresenter(&presenter);
        klv::framework::setConfigPath(env.config);
        klv::framework::dtmDBGeral().Open();
        module = std::make_unique<LoadedModule>(QStringLiteral(KLV_MODULE_LIB));
        host =
            std::make_unique<HostWindow>(*module, *app.MainForm(), *app.mdiArea(), klv::host::OpenOptions{"e2e", true});
        host->reloadBudgets();
        app.MainForm()->resize(1100, 720);
        app.MainForm()->show();
        app.MainForm()->activateWindow();
        if (!QTest::qWaitForWindowActive(app.MainForm()))
            throw std::runtime_error("the main window did not become active");
    }
    ~World()
    {
        host.reset();
        for (QWidget* form : app.forms())
            delete form;
        module.reset();
        klv::framework::dtmDBGeral().Close();
    }
    klv::e2e::HostEnvironment env;
    klv::framework::TApplication app;
    RecordingPresenter presenter;
    std::unique_ptr<LoadedModule> module;
    std::unique_ptr<HostWindow> host;
};

World* world = nullptr;

QString boxText(QWidget* form, const char* name)
{
    auto* edit = form ? form->findChild<QLineEdit*>(QString::fromLatin1(name)) : nullptr;
    return edit ? edit->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// Runs `inside` once the module's modal dialog is up, while openDialog waits for it.
bool openDialogAnd(const BudgetKeys& keys, const std::function<void(QWidget*)>& inside)
{
    bool ran = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (ran || !modal || !modal->isVisible())
            return;
        ran = true;  // also when the dialog never became active: it is closed below all the same
        poll.stop();
        if (QTest::qWaitForWindowActive(modal))
            inside(modal);
        modal->close();
    });
    poll.start();
    const bool ok = world->host->openDialog(keys);
    return ok && ran;
}

}  // namespace

TEST(HostInProcess, ModuleLoadedThroughItsPackageEntryPoints)
{
    const QStringList info = world->module->packageInfo();
    ASSERT_FALSE(info.isEmpty());
    EXPECT_TRUE(info[0].contains("klv40317")) << info.join('\n').toStdString();
    // The exported globals before any entry.
    EXPECT_FALSE(world->module->boIdCriado());
    EXPECT_FALSE(world->module->boEndeCliInfo());
    EXPECT_EQ(world->module->stIdInc(), QString());
}

TEST(HostInProcess, WindowModeShowsTheBudgetInAnMdiChild)
{
    world->presenter.errors.clear();
    ASSERT_TRUE(world->host->selectBudget({"0001", "0000012345", "01"}));
    BudgetKeys selected;
    ASSERT_TRUE(world->host->selectedBudget(selected));
    ASSERT_TRUE(world->host->openWindow(selected));

    EXPECT_TRUE(world->module->boIdCriado());
    QObject* form = world->module->frmEndeNovoClie();
    ASSERT_NE(form, nullptr);
    auto* widget = qobject_cast<QWidget*>(form);
    ASSERT_NE(widget, nullptr);
    QMdiSubWindow* sub = world->app.mdiArea()->activeSubWindow();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->widget(), widget);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxText(widget, "dbeEndeClie").isEmpty(); }));
    EXPECT_EQ(boxText(widget, "dbeEndeClie"), QStringLiteral("Rua Treze de Maio, 1000"));
    EXPECT_EQ(boxText(widget, "dbeBairClie"), QStringLiteral("Bela Vista"));
    EXPECT_EQ(world->module->stIdInc(), QString());
    EXPECT_TRUE(world->presenter.errors.isEmpty()) << world->presenter.errors.join('\n').toStdString();

    // A second window-mode entry reuses the one instance.
    ASSERT_TRUE(world->host->openWindow({"0001", "0000012347", "01"}));
    EXPECT_EQ(world->module->frmEndeNovoClie(), form);
    int holding = 0;
    for (QMdiSubWindow* w : world->app.mdiArea()->subWindowList())
        holding += w->widget() == widget ? 1 : 0;
    EXPECT_EQ(holding, 1);
}

TEST(HostInProcess, DialogModeRunsOverTheHostsSetsAndShowsThemAfterwards)
{
    world->presenter.errors.clear();
    QString address;
    bool liveDuringDialog = false;
    ASSERT_TRUE(openDialogAnd({"0001", "0000012347", "01"}, [&](QWidget* dialog) {
        liveDuringDialog = world->module->boIdCriado();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxText(dialog, "dbeEndeClie").isEmpty(); }));
        address = boxText(dialog, "dbeEndeClie");
    }));
    EXPECT_TRUE(liveDuringDialog);
    EXPECT_EQ(address, QStringLiteral("Av. Atlântica, 1702"));
    // The dialog closed its instance (and the window-mode one before it).
    EXPECT_FALSE(world->module->boIdCriado());
    EXPECT_TRUE(world->presenter.errors.isEmpty()) << world->presenter.errors.join('\n').toStdString();

    QWidget* view = world->host->dataSetsView();
    ASSERT_NE(view, nullptr);
    auto* addresses = view->findChild<QTableWidget*>("tblEndereco");
    auto* people = view->findChild<QTableWidget*>("tblInterlocutores");
    ASSERT_NE(addresses, nullptr);
    ASSERT_NE(people, nullptr);
    // The host read the budget's records in the screen's layouts before the dialog; closed
    // without confirming, the screen wrote nothing into them.
    auto column = [](QTableWidget* table, const QString& name) {
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c)->text() == name)
                return c;
        return -1;
    };
    EXPECT_EQ(addresses->columnCount(), 1 + int(klv::data::layouts::endeNovoClie().size()));
    EXPECT_EQ(people->columnCount(), 1 + int(klv::data::layouts::inteclieOrev().size()));
    ASSERT_EQ(addresses->rowCount(), 1);
    EXPECT_EQ(addresses->item(0, column(addresses, "DSENDECLIORE"))->text(), QStringLiteral("Av. Atlântica, 1702"));
    ASSERT_EQ(people->rowCount(), 20);
    const int code = column(people, "CDINTECLIEOREV");
    ASSERT_GE(code, 0);
    EXPECT_EQ(people->item(0, code)->text(), QStringLiteral("01"));
    for (int row = 0; row < people->rowCount(); ++row)
        EXPECT_TRUE(people->item(row, 0)->text().isEmpty()) << row;

    // The next dialog gets fresh sets of its own budget.
    const qint64 before = world->host->dataSets().interlocutorHandle();
    ASSERT_TRUE(openDialogAnd({"0001", "0000012345", "01"}, [](QWidget*) {}));
    EXPECT_NE(world->host->dataSets().interlocutorHandle(), before);
    EXPECT_EQ(world->host->dataSets().interlocutors().RecordCount(), 2);
    EXPECT_EQ(world->host->dataSets().address().RecordCount(), 1);
}

// Reopening from the host's list while the screen already is the active child: the new budget
// is loaded once and the window is in front, whether the list or the screen held the focus.
// Confirmed in the dialog: afterwards the host shows what the screen wrote into its sets.
TEST(HostInProcess, AfterAConfirmedDialogTheHostShowsWhatTheScreenWrote)
{
    world->presenter.errors.clear();
    world->presenter.infos.clear();
    ASSERT_TRUE(openDialogAnd({"0001", "0000012347", "01"}, [](QWidget* dialog) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxText(dialog, "dbeEndeClie").isEmpty(); }));
        auto* inscricao = dialog->findChild<QLineEdit*>("dbeInscricao");
        auto* endereco = dialog->findChild<QLineEdit*>("dbeEndeClie");
        ASSERT_NE(inscricao, nullptr);
        ASSERT_NE(endereco, nullptr);
        inscricao->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(inscricao, "11222333000181");  // the budget's own client
        endereco->setFocus(Qt::TabFocusReason);
        endereco->selectAll();
        QTest::keyClicks(endereco, "Rua Nova, 1800");
        QTest::keyClick(endereco, Qt::Key_F10);  // confirm from the keyboard
    }));
    EXPECT_TRUE(world->presenter.errors.isEmpty()) << world->presenter.errors.join('\n').toStdString();
    EXPECT_EQ(world->presenter.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
    EXPECT_FALSE(world->module->boIdCriado());

    QWidget* view = world->host->dataSetsView();
    ASSERT_NE(view, nullptr);
    auto* addresses = view->findChild<QTableWidget*>("tblEndereco");
    ASSERT_NE(addresses, nullptr);
    ASSERT_EQ(addresses->rowCount(), 1);
    EXPECT_EQ(addresses->item(0, 0)->text().toStdString(), "alterado");
    int line = -1;
    for (int c = 0; c < addresses->columnCount(); ++c)
        if (addresses->horizontalHeaderItem(c)->text() == u"DSENDECLIORE")
            line = c;
    ASSERT_GE(line, 0);
    EXPECT_EQ(addresses->item(0, line)->text().toStdString(), "Rua Nova, 1800");
    EXPECT_EQ(world->host->dataSets().address().ChangeCount(), 1);
}

TEST(HostInProcess, AWindowEntryWithNewKeysLoadsThemOnce)
{
    world->presenter.errors.clear();
    ASSERT_TRUE(world->host->openWindow({"0001", "0000012345", "01"}));
    auto* form = qobject_cast<klv::framework::TfrmRotiGeral*>(world->module->frmEndeNovoClie());
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return boxText(form, "dbeEndeClie") == QStringLiteral("Rua Treze de Maio, 1000"); }));
    int loads = 0;
    auto original = form->OnActivate;
    form->OnActivate = [&loads, original](QObject* sender) {
        ++loads;
        original(sender);
    };
    auto* list = world->app.MainForm()->findChild<QTableView*>("tblOrcamentos");
    ASSERT_NE(list, nullptr);

    // The budget list takes the focus, the operator picks another budget there and opens it.
    QTest::qWait(20);  // the activation's own last focus step has run
    list->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), list);
    ASSERT_TRUE(world->host->selectBudget({"0001", "0000012347", "01"}));
    BudgetKeys selected;
    ASSERT_TRUE(world->host->selectedBudget(selected));
    ASSERT_TRUE(world->host->openWindow(selected));
    QTest::qWait(50);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(boxText(form, "dbeEndeClie").toStdString(), "Av. Atlântica, 1702");
    EXPECT_EQ(world->app.mdiArea()->activeSubWindow(), form->MdiSubWindow());
    EXPECT_TRUE(form->isAncestorOf(QApplication::focusWidget()));

    // The screen itself holds the focus when the next entry comes.
    ASSERT_TRUE(world->host->openWindow({"0001", "0000012345", "01"}));
    QTest::qWait(50);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(boxText(form, "dbeEndeClie").toStdString(), "Rua Treze de Maio, 1000");

    // The same keys again: nothing to load, what the operator typed stays.
    form->findChild<QLineEdit*>("dbeEndeClie")->setText(QStringLiteral("Rua Nova, 1"));
    ASSERT_TRUE(world->host->openWindow({"0001", "0000012345", "01"}));
    QTest::qWait(50);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(boxText(form, "dbeEndeClie").toStdString(), "Rua Nova, 1");
    EXPECT_TRUE(world->presenter.errors.isEmpty()) << world->presenter.errors.join('\n').toStdString();
    form->OnActivate = original;
    form->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A host that deletes the MDI windows without closing them: the module notices, and the next
// entry creates a new instance instead of reusing a dangling one.
TEST(HostInProcess, MdiWindowDeletedByTheHostIsNotReused)
{
    world->presenter.errors.clear();
    world->app.MainForm()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(world->app.MainForm()));
    ASSERT_TRUE(world->host->openWindow({"0001", "0000012345", "01"}));
    ASSERT_TRUE(world->module->boIdCriado());
    qDeleteAll(world->app.mdiArea()->subWindowList());
    EXPECT_FALSE(world->module->boIdCriado());
    EXPECT_EQ(world->module->frmEndeNovoClie(), nullptr);

    ASSERT_TRUE(world->host->openWindow({"0001", "0000012347", "01"}));
    auto* widget = qobject_cast<QWidget*>(world->module->frmEndeNovoClie());
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return boxText(widget, "dbeEndeClie") == QStringLiteral("Av. Atlântica, 1702");
    })) << boxText(widget, "dbeEndeClie").toStdString();
    EXPECT_TRUE(world->presenter.errors.isEmpty()) << world->presenter.errors.join('\n').toStdString();
    qDeleteAll(world->app.mdiArea()->subWindowList());
}

// A live data source with no data set behind it is no destination: refused like an unknown
// handle, before anything is created.
TEST(HostInProcess, IniProcRefusesADataSourceWithoutDataSet)
{
    klv::framework::TDataSource empty;
    klv::framework::TClientDataSet interlocutors;
    klv::framework::TDataSource withSet(&interlocutors);
    const qsizetype windows = world->app.mdiArea()->subWindowList().size();
    const qsizetype forms = world->app.forms().size();
    for (const auto& [address, people] : {std::pair{&empty, &withSet}, std::pair{&withSet, &empty}}) {
        const QVariantList params{"e2e", "0001", "0000012345", "01", true, address->handle(), people->handle()};
        EXPECT_THROW(world->module->iniProc(params), std::invalid_argument);
        EXPECT_FALSE(world->module->boIdCriado());
        EXPECT_EQ(world->app.forms().size(), forms);
        EXPECT_EQ(world->app.mdiArea()->subWindowList().size(), windows);
    }
}

// The budget list shows the event date as the operators read dates.
TEST(HostInProcess, BudgetListShowsDatesAsDayMonthYear)
{
    auto* list = world->app.MainForm()->findChild<QTableView*>("tblOrcamentos");
    ASSERT_NE(list, nullptr);
    ASSERT_GT(list->model()->rowCount(), 0);
    const QRegularExpression shape(QStringLiteral("^\\d{2}/\\d{2}/\\d{4} \\d{2}:\\d{2}$"));
    int dated = 0;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        const QString shown = list->model()->index(row, 4).data().toString();
        if (shown.isEmpty())
            continue;
        ++dated;
        EXPECT_TRUE(shape.match(shown).hasMatch()) << shown.toStdString();
    }
    EXPECT_GT(dated, 0);
    EXPECT_EQ(list->model()->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Data do evento"));
}

// --- The operator at the keyboard ----------------------------------------------------------

namespace {

QWidget* openScreen()
{
    world->presenter.errors.clear();
    world->presenter.infos.clear();
    // Offscreen nothing gives the activation back to the main window after a dialog.
    world->app.MainForm()->activateWindow();
    if (!QTest::qWaitForWindowActive(world->app.MainForm()) || !world->host->openWindow({"0001", "0000012345", "01"}))
        return nullptr;
    auto* form = qobject_cast<QWidget*>(world->module->frmEndeNovoClie());
    if (!form || !QTest::qWaitFor([&] { return !boxText(form, "dbeEndeClie").isEmpty(); }))
        return nullptr;
    return form;
}

void closeScreen()
{
    qDeleteAll(world->app.mdiArea()->subWindowList());
}

klv::framework::TPageControl* pagesOf(QWidget* form)
{
    return form->findChild<klv::framework::TPageControl*>("pgcPadrao");
}

// The labels and captioned group boxes of a tab, with their mnemonic letters.
struct Mnemonic {
    QWidget* owner;   // a label or a group box
    QWidget* target;  // the box that takes the focus
    QChar letter;
};

QList<Mnemonic> mnemonicsOf(QWidget* page, QStringList& problems)
{
    QList<Mnemonic> found;
    auto letterOf = [&](QWidget* owner, const QString& text) {
        const qsizetype at = text.indexOf(u'&');
        if (at < 0 || at + 1 >= text.size() || text.indexOf(u'&', at + 1) >= 0) {
            problems << owner->objectName() + QStringLiteral(": ") + text;
            return QChar();
        }
        return text.at(at + 1).toLower();
    };
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->buddy())
            problems << label->objectName() + QStringLiteral(" has no buddy");
        else if (const QChar c = letterOf(label, label->text()); !c.isNull())
            found.append({label, label->buddy(), c});
    }
    for (QGroupBox* group : page->findChildren<QGroupBox*>()) {
        if (group->title().trimmed().isEmpty() || group->objectName() == u"grbTelRamal")
            continue;  // no caption; the phone rows carry the letters of the phone group
        auto* first = group->findChildren<QWidget*>().value(0);
        if (const QChar c = letterOf(group, group->title()); !c.isNull())
            found.append({group, first, c});
    }
    return found;
}

QWidget* pageNamed(QWidget* form, const char* name)
{
    return form->findChild<QWidget*>(QString::fromLatin1(name));
}

}  // namespace

// Every label of both tabs carries a mnemonic, distinct within its tab and apart from the host's
// menus; Alt+letter moves the focus to its box and never types into the box it leaves.
TEST(HostOperator, EveryLabelHasAMnemonicThatMovesTheFocus)
{
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    QSet<QChar> menuLetters;
    for (QAction* menu : world->app.MainForm()->menuBar()->actions())
        if (const qsizetype at = menu->text().indexOf(u'&'); at >= 0)
            menuLetters.insert(menu->text().at(at + 1).toLower());

    for (const char* tab : {"tshCliente", "tshInterlocutor"}) {
        SCOPED_TRACE(tab);
        auto* page = pageNamed(form, tab);
        ASSERT_NE(page, nullptr);
        pagesOf(form)->setCurrentWidget(page);
        QStringList problems;
        const QList<Mnemonic> mnemonics = mnemonicsOf(page, problems);
        EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
        QSet<QChar> letters;
        for (const Mnemonic& m : mnemonics) {
            EXPECT_FALSE(letters.contains(m.letter))
                << m.owner->objectName().toStdString() << " repeats " << m.letter.toLatin1();
            EXPECT_FALSE(menuLetters.contains(m.letter)) << m.owner->objectName().toStdString();
            letters.insert(m.letter);
        }
        for (const Mnemonic& m : mnemonics) {
            SCOPED_TRACE(m.owner->objectName().toStdString());
            if (!m.target->isEnabled())
                continue;
            QWidget* from = m.target == mnemonics.first().target ? mnemonics.last().target : mnemonics.first().target;
            from->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([&] { return from->hasFocus(); }));
            auto* box = qobject_cast<QLineEdit*>(from);
            const QString before = box ? box->text() : QString();
            QTest::keyClick(from, m.letter.toLatin1(), Qt::AltModifier);
            EXPECT_TRUE(m.target->hasFocus() || m.target->isAncestorOf(QApplication::focusWidget()))
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
            if (box) {
                EXPECT_EQ(box->text(), before);
            }
        }
    }
    closeScreen();
}

// F2 in every code box of both tabs does what a click on its lookup button does; the hint says so.
TEST(HostOperator, LookupKeyOpensTheListAsTheClickDoes)
{
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    const struct {
        const char* tab;
        const char* box;
        const char* button;
    } lookups[] = {{"tshCliente", "dbePais", "btpPaisNorm"},           {"tshCliente", "dbeEstado", "btpEstado"},
                   {"tshCliente", "dbeCdMuniClie", "btpMunicipiClie"}, {"tshCliente", "dbeCdBairClie", "btnBairro"},
                   {"tshInterlocutor", "edtPais", "BtnPais"},          {"tshInterlocutor", "edtEst", "BtnEstado"},
                   {"tshInterlocutor", "edtMun", "BtnMunicipio"}};
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.box);
        pagesOf(form)->setCurrentWidget(pageNamed(form, l.tab));
        auto* box = form->findChild<QWidget*>(l.box);
        auto* button = form->findChild<klv::framework::TBtnPesquisa*>(l.button);
        ASSERT_TRUE(box && button);
        EXPECT_EQ(button->associatedEdit(), box);
        EXPECT_TRUE(button->toolTip().endsWith(QStringLiteral("(F2)"))) << button->toolTip().toStdString();
        // What the list offered (its title and rows), or the empty-list text shown instead.
        auto outcome = [&](const std::function<void()>& trigger) {
            QString seen;
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || !modal->isVisible())
                    return;
                poll.stop();
                auto* view = modal->findChild<QTableView*>("grdPesquisa");
                seen = modal->windowTitle() + QStringLiteral(" / ") +
                       QString::number(view ? view->model()->rowCount() : -1);
                QTest::keyClick(modal, Qt::Key_Escape);
            });
            poll.start();
            const qsizetype infos = world->presenter.infos.size();
            trigger();
            poll.stop();
            if (world->presenter.infos.size() > infos)
                seen = QStringLiteral("message: ") + world->presenter.infos.last();
            return seen;
        };
        box->setFocus();
        const QString byKey = outcome([&] { QTest::keyClick(box, Qt::Key_F2); });
        const QString byClick = outcome([&] { QTest::mouseClick(button, Qt::LeftButton); });
        EXPECT_FALSE(byKey.isEmpty());
        EXPECT_EQ(byKey, byClick);
        if (!byKey.startsWith(QStringLiteral("message"))) {
            EXPECT_TRUE(byKey.startsWith(button->title())) << byKey.toStdString();
        }
    }
    EXPECT_TRUE(world->presenter.errors.isEmpty()) << world->presenter.errors.join('\n').toStdString();
    closeScreen();
}

// Ctrl+Tab, Ctrl+PgDn and Ctrl+PgUp switch the tabs in window and in dialog mode; the focus goes
// to the tab's first control, the grid on the interlocutor tab.
TEST(HostOperator, KeysSwitchTabsInBothModes)
{
    auto exercise = [](QWidget* form) {
        auto* pages = pagesOf(form);
        auto* client = pageNamed(form, "tshCliente");
        auto* people = pageNamed(form, "tshInterlocutor");
        pages->setCurrentWidget(client);
        auto* address = form->findChild<QWidget*>("dbeEndeClie");
        address->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return address->hasFocus(); }));
        for (const QKeyCombination key :
             {Qt::CTRL | Qt::Key_Tab, Qt::CTRL | Qt::Key_PageDown, Qt::CTRL | Qt::Key_PageUp}) {
            const bool towardsPeople = pages->currentWidget() == client;
            QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
            QWidget* expected = towardsPeople ? people : client;
            EXPECT_EQ(pages->currentWidget(), expected);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            EXPECT_TRUE(expected->isAncestorOf(focus)) << focus->objectName().toStdString();
            const char* first = towardsPeople ? "dbgInter" : "dbeInscricao";
            EXPECT_TRUE(focus->objectName() == first || focus->parentWidget()->objectName() == first)
                << focus->objectName().toStdString();
        }
    };
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    exercise(form);
    closeScreen();
    ASSERT_TRUE(openDialogAnd({"0001", "0000012345", "01"}, [&](QWidget* dialog) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !boxText(dialog, "dbeEndeClie").isEmpty(); }));
        exercise(dialog);
    }));
}

// F10 in any box runs the confirm button's click, once, the focus staying in the box.
TEST(HostOperator, ConfirmKeyClicksTheConfirmButton)
{
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    auto* confirm = form->findChild<QAbstractButton*>("sbtConfirma");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->toolTip().contains(QStringLiteral("(F10)"))) << confirm->toolTip().toStdString();
    int clicks = 0;
    QObject::connect(confirm, &QAbstractButton::clicked, [&] { ++clicks; });
    QPointer<QWidget> box = form->findChild<QWidget*>("dbeCompEndCli");
    box->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box->hasFocus(); }));
    QTest::keyClick(box, Qt::Key_F10);
    EXPECT_EQ(clicks, 1);
    closeScreen();
}

// Every control says what it is to a screen reader; no two share a name.
TEST(HostOperator, EveryControlHasItsOwnAccessibleName)
{
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    QHash<QString, QString> owners;
    for (QWidget* w : form->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                             qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
                             qobject_cast<klv::framework::TDBGrid*>(w);
        if (!control || w->objectName().isEmpty() || w->objectName().startsWith(u"qt_"))
            continue;
        if (qobject_cast<QLineEdit*>(w) && qobject_cast<QComboBox*>(w->parentWidget()))
            continue;  // a combo box's own line edit
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(a, nullptr);
        const QString name = a->text(QAccessible::Name).trimmed();
        SCOPED_TRACE(w->objectName().toStdString() + " = \"" + name.toStdString() + "\"");
        EXPECT_GE(name.size(), 3);
        EXPECT_FALSE(name.contains(QStringLiteral("...")));
        EXPECT_FALSE(owners.contains(name)) << "also " << owners.value(name).toStdString();
        owners.insert(name, w->objectName());
    }
    for (const auto& [box, name] :
         {std::pair{"dbeRamalClie", "Ramal do telefone 1"}, std::pair{"btpPaisNorm", "Pesquisar país"}})
        EXPECT_EQ(owners.value(QString::fromUtf8(name)), QString::fromLatin1(box));
    closeScreen();
}

// The read-only name boxes: out of the Tab order, not editable, readable (4.5:1), and the
// mandatory colour still apart from the optional one.
TEST(HostOperator, ReadOnlyNamesAreReadableAndOutOfTheWay)
{
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    for (const char* name : {"dbeNmPais", "dbeNmMuniClie", "dbeBairClie", "edtMostraPais", "edtMostraMun"}) {
        SCOPED_TRACE(name);
        auto* box = form->findChild<QLineEdit*>(name);
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isEnabled() && (box->focusPolicy() & Qt::TabFocus));
        EXPECT_FALSE(box->isEnabled() && !box->isReadOnly());
        const QPalette::ColorGroup group = box->isEnabled() ? QPalette::Active : QPalette::Disabled;
        EXPECT_GE(klv::framework::contrastRatio(box->palette().color(group, QPalette::Base),
                                                box->palette().color(group, QPalette::Text)),
                  klv::framework::kReadableContrast);
    }
    auto* mandatory = form->findChild<QLineEdit*>("dbePais");
    auto* optional = form->findChild<QLineEdit*>("dbeCompEndCli");
    EXPECT_NE(mandatory->palette().color(QPalette::Base), optional->palette().color(QPalette::Base));
    closeScreen();
}

// The screen keeps its design size, and a re-entry brings it back inside the visible area.
TEST(HostOperator, WindowKeepsItsSizeAndOpensInsideTheFrame)
{
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    QMdiArea* area = world->app.mdiArea();
    QMdiSubWindow* frame = area->activeSubWindow();
    ASSERT_NE(frame, nullptr);
    const QSize design = form->size();
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    frame->resize(frame->size() + QSize(150, 150));
    EXPECT_EQ(form->size(), design);
    frame->move(area->viewport()->width() - 60, area->viewport()->height() - 40);
    ASSERT_TRUE(world->host->openWindow({"0001", "0000012347", "01"}));
    EXPECT_TRUE(area->viewport()->rect().contains(frame->geometry()));
    EXPECT_EQ(form->size(), design);
    closeScreen();
}

// --- Two servers behind nginx ---------------------------------------------------------------

namespace {

// The change packet of the loaded address record with another address line, as a confirmation
// sends it.
boost::json::value addressLineChange(const boost::json::value& loaded, const char* line)
{
    const boost::json::array& fields = loaded.at("fields").as_array();
    const boost::json::array& old = loaded.at("rows").as_array().at(0).as_array();
    boost::json::array now = old;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("name") == "DSENDECLIORE")
            now[i] = boost::json::string(line);
    return boost::json::object{
        {"fields", fields},
        {"changes", boost::json::array{boost::json::object{{"op", "update"}, {"old", old}, {"new", now}}}}};
}

// Points the screen's [appserver] at another port while it lives.
class AppServerPort {
public:
    explicit AppServerPort(int port) : old_(settings().value("appserver/port").toInt()) { set(port); }
    ~AppServerPort() { set(old_); }

private:
    static QSettings& settings()
    {
        static QSettings ini(world->env.config, QSettings::IniFormat);
        return ini;
    }
    static void set(int port)
    {
        settings().setValue("appserver/port", port);
        settings().sync();
    }
    int old_;
};

}  // namespace

// The screen's own load through a real nginx in front of two servers on one PostgreSQL; one
// server stops, and the screen opened again loads from the other without a message.
TEST(HostBalancer, ScreenLoadsThroughNginxWhileOneServerStops)
{
    using namespace klv::testsupport;
    if (NginxBalancer::program().empty())
        GTEST_SKIP() << "nginx is not installed (./klv setup installs it)";
    if (!PgTestDatabase::available())
        GTEST_SKIP() << "no PostgreSQL for this run (KLV_TEST_PG_ADMIN_URL)";
    auto a = AppServerProcess::start(Backend::PostgreSql);
    auto b = AppServerProcess::startOn(a->database());
    TempDir dir;
    NginxBalancer nginx(dir.path(), {a->port(), b->port()});
    // The PostgreSQL budget gets an address line of its own, so the screen shows where it loaded from.
    const boost::json::array keys{"0001", "0000012345", "01"};
    auto loaded = rpcCall(nginx.port(), "GetEndeClie", keys);
    ASSERT_TRUE(loaded.ok) << loaded.error.message;
    auto changed =
        rpcCall(nginx.port(), "SetCliente",
                boost::json::array{addressLineChange(loaded.value.as_array().at(0), "Rua do balanceador, 7"), nullptr});
    ASSERT_TRUE(changed.ok) << changed.error.message;

    const AppServerPort throughNginx(nginx.port());
    QWidget* form = openScreen();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(boxText(form, "dbeEndeClie"), QStringLiteral("Rua do balanceador, 7"));
    closeScreen();

    a->stop();
    const std::size_t before = nginx.requestsLogged();
    for (int i = 0; i < 3; ++i) {
        form = openScreen();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(boxText(form, "dbeEndeClie"), QStringLiteral("Rua do balanceador, 7"));
        EXPECT_TRUE(world->presenter.errors.isEmpty()) << world->presenter.errors.join('\n').toStdString();
        closeScreen();
    }
    const std::vector<std::string> answered = nginx.answeredBy(before);
    EXPECT_FALSE(answered.empty());
    for (const std::string& by : answered)
        EXPECT_EQ(by, "127.0.0.1:" + std::to_string(b->port())) << nginx.accessLog();
}

// A host started from a menu has no terminal: what it finds wrong with its configuration, and
// that it goes on with the defaults when there is none, is shown in a message box.
TEST(HostStart, SaysOnScreenWhatItFoundOfTheConfiguration)
{
    const QString inForce = klv::framework::configPath();
    const QByteArray xdgBefore = qgetenv("XDG_CONFIG_HOME");
    QTemporaryDir dir;
    const QString notIni = dir.filePath(QStringLiteral("klv.ini"));
    QFile f(notIni);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[appserver]\nisto não é INI\n");
    f.close();
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    struct Case {
        const char* name;
        QString config;  // as --config; empty: none given
        QString shown;
        int rc;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {
        {"--config missing", dir.filePath(QStringLiteral("nao-existe.ini")),
         QStringLiteral("arquivo de configuração não encontrado: %1 (dado por --config)")
             .arg(dir.filePath(QStringLiteral("nao-existe.ini"))),
         2, QMessageBox::Critical},
        {"not INI", notIni,
         QStringLiteral("Arquivo de configuração inválido: %1, linha 2, seção [appserver]: linha sem '='").arg(notIni),
         1, QMessageBox::Critical},
        {"none anywhere", QString(),
         QStringLiteral(
             "Nenhum arquivo de configuração encontrado (procurado em %1/config/klv/klv.ini e /etc/klv/klv.ini). "
             "Seguindo com os padrões: servidor de aplicação em 127.0.0.1:8765")
             .arg(dir.path()),
         0, QMessageBox::Information},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.config.isEmpty() && QFileInfo::exists(QStringLiteral("/etc/klv/klv.ini")))
            continue;  // this machine has the desktop's INI (klv-desktop installed)
        klv::framework::setConfigPath(c.config);
        QString shown;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        klv::testsupport::whenModal([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown = box->text();
                icon = box->icon();
            }
            modal->close();
        });
        EXPECT_EQ(klv::host::announceStartupConfig(!c.config.isEmpty(), true), c.rc);
        EXPECT_TRUE(shown.startsWith(c.shown)) << shown.toStdString();
        EXPECT_EQ(icon, c.icon);
    }
    if (xdgBefore.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", xdgBefore);
    klv::framework::setConfigPath(inForce);
}

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))  // test discovery at build time: no server needed
        return RUN_ALL_TESTS();
    int rc = 0;
    {
        World w;
        world = &w;
        rc = RUN_ALL_TESTS();
        world = nullptr;
    }
    return rc;
}
