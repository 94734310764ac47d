// The demo host's own code in this process, with the module loaded at run time from its
// library (never linked), a real klv-appserver and the seeded SQLite file as the host's database.

#include "HostFixture.h"
#include "HostWindow.h"
#include "ModuleLoader.h"

#include "app/TApplication.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"
#include "db/DBGeral.h"
#include "services/Config.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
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
    EXPECT_EQ(addresses->columnCount(), 28);
    EXPECT_EQ(people->columnCount(), 22);
    EXPECT_EQ(addresses->horizontalHeaderItem(3)->text(), QStringLiteral("NRINSJURORCA"));
    EXPECT_EQ(people->horizontalHeaderItem(6)->text(), QStringLiteral("DTNASCINCLOREV"));
}

// A host that deletes the MDI windows without closing them: the module notices, and the next
// entry creates a new instance instead of reusing a dangling one.
TEST(HostInProcess, MdiWindowDeletedByTheHostIsNotReused)
{
    world->presenter.errors.clear();
    ASSERT_TRUE(world->host->openWindow({"0001", "0000012345", "01"}));
    ASSERT_TRUE(world->module->boIdCriado());
    qDeleteAll(world->app.mdiArea()->subWindowList());
    EXPECT_FALSE(world->module->boIdCriado());
    EXPECT_EQ(world->module->frmEndeNovoClie(), nullptr);

    ASSERT_TRUE(world->host->openWindow({"0001", "0000012347", "01"}));
    auto* widget = qobject_cast<QWidget*>(world->module->frmEndeNovoClie());
    ASSERT_NE(widget, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return boxText(widget, "dbeEndeClie") == QStringLiteral("Av. Atlântica, 1702"); }))
        << boxText(widget, "dbeEndeClie").toStdString();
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
