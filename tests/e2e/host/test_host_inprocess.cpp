// The demo host's own code in this process, with the module loaded at run time from its
// library (never linked), a real klv-appserver and the seeded SQLite file as the host's database.

#include "HostFixture.h"
#include "HostWindow.h"
#include "ModuleLoader.h"

#include "app/TApplication.h"
#include "db/DBGeral.h"
#include "forms/TfrmRotiGeral.h"
#include "klv/data/layouts.h"
#include "services/Config.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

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
        host = std::make_unique<HostWindow>(*module, *app.MainForm(), *app.mdiArea(), klv::host::OpenOptions{"e2e", true});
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
        QTest::keyClick(endereco, Qt::Key_Return, Qt::ControlModifier);  // confirm from the keyboard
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxText(form, "dbeEndeClie") == QStringLiteral("Rua Treze de Maio, 1000"); }));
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
