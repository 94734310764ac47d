// The module's entries against the real framework, offscreen: window and dialog mode through
// both entries, the single instance, the identification group's layout, refused arguments,
// the package entry points and the frame of the screen. No application server runs here, so
// every connection attempt fails and is reported, as it is with the server down.

#include "ModuleTestKit.h"

#include "CannedRpcServer.h"

#include "dataset/TDataSource.h"
#include "klv/data/layouts.h"
#include "lookup/TBtnPesquisa.h"

#include <QHash>
#include <QKeySequence>
#include <QLabel>
#include <QMdiSubWindow>
#include <QSet>
#include <QTimer>

#include "support/QtTestMain.h"
#include <memory>
#include <stdexcept>

using namespace Cli_klv40317;
using namespace kit;

namespace {

// The port number is copied into the return value before the probe is destroyed, so the caller
// receives it once the listener is already gone.
int closedPort()
{
    CannedRpcServer probe;  // a port just freed: nothing listens there afterwards
    return probe.port();
}

// A host's pair of record sets with their data sources, as a dialog-mode host passes them.
struct HostSources {
    // The record sets are declared before the data sources because each source takes the address
    // of its set in its initializer. Members are destroyed in reverse order, so the sources go
    // first and never point at a dead set.
    TClientDataSet endereco;
    TClientDataSet interlocutores;
    TDataSource dtsEndereco{&endereco};
    TDataSource dtsInterlocutores{&interlocutores};
    HostSources()
    {
        // The field definitions must be in place before CreateDataSet, which builds the open,
        // empty set from them. dialogModeReplacesTheWindow relies on the set being open from here
        // on.
        endereco.setFieldDefs(klv::data::layouts::endeNovoClie());
        endereco.CreateDataSet();
        interlocutores.setFieldDefs(klv::data::layouts::inteclieOrev());
        interlocutores.CreateDataSet();
    }
};

// Builds the seven-element list that IniProc reads by position: 0 to 3 are texts, 4 is the flag
// for the identification group, 5 and 6 are data source handles. Both handles default to 0, which
// selects window mode. refusedArguments_data overwrites single positions of this list, so a change
// of order here must be followed there.
QVariantList entryParams(const QString& numero, bool identificacao, qint64 endereco = 0, qint64 interlocutor = 0)
{
    return {QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), identificacao, endereco,
            interlocutor};
}

// Makes the same request through either entry, so a test can run once for each. IniProc can only
// carry numbers, so a source travels as its handle and a missing one as 0; CriaEndeNovoClie takes
// the pointers themselves. With both sources given the call is modal and returns only after the
// dialog has closed.
void enter(bool viaIniProc, const QString& numero, bool identificacao, TDataSource* endereco = nullptr,
           TDataSource* interlocutor = nullptr)
{
    if (viaIniProc)
        IniProc(entryParams(numero, identificacao, endereco ? endereco->handle() : 0,
                            interlocutor ? interlocutor->handle() : 0));
    else
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), identificacao,
                         endereco, interlocutor);
}

// The names of `names` in the order the focus chain of the form meets them.
QStringList focusChainOrder(QWidget* form, const QStringList& names)
{
    // The focus chain is a ring, so one lap from the first name meets each widget of the window,
    // and the names found are kept in the order met. With names A, B, C and a chain A, X, C, B the
    // result is A, C, B, which no longer equals the input. The list must not be empty and its
    // first widget must exist, since the walk starts there. Disabled widgets are in the chain too
    // and are reported like the others.
    QStringList met;
    QWidget* start = form->findChild<QWidget*>(names.first());
    QWidget* w = start;
    do {
        // A name already met is not added again, so two widgets sharing an object name count once,
        // at the first of them.
        if (names.contains(w->objectName()) && !met.contains(w->objectName()))
            met << w->objectName();
        w = w->nextInFocusChain();
    } while (w && w != start);
    return met;
}

// The tab sheet a widget stands on.
QWidget* pageOf(QWidget* w)
{
    // The search starts at the widget itself and climbs through its parents, so a tab sheet is its
    // own page. A widget on no sheet gives null, which the label checks in frameOfTheScreen treat
    // as a failure.
    for (; w; w = w->parentWidget())
        if (qobject_cast<TTabSheet*>(w))
            return w;
    return nullptr;
}

}  // namespace

// The tests share the module's global state, the instance pointer frmEndeNovoClie and the flag
// boIdCriado. Qt Test calls init and cleanup around each data row, so closing the instance in
// cleanup is what lets the next row start with no screen. A test that leaves other state changed,
// such as the server address, has to restore it itself.
class TestModuleEntry : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The presenter is installed before a screen can be created, because the creation already
        // reports errors and the tests read them from presenter_.
        TApplication::instance()->setPresenter(&presenter_);
        config_.setAppServer(QStringLiteral("127.0.0.1"), closedPort());
        // These sources live as long as the test case because Qt Test fills the data table of
        // refusedArguments before its rows run. Sources local to the data function would be gone
        // by the time their handles are used.
        refusalHost_ = std::make_unique<HostSources>();
        QVERIFY(showMainWindow());
    }
    void init() { QVERIFY(showMainWindow()); }
    void cleanup()
    {
        // The instance is closed before the messages are cleared, so whatever the closing itself
        // reports is dropped as well and cannot leak into the next test.
        closeLiveInstance();
        presenter_.clear();
    }
    void cleanupTestCase()
    {
        refusalHost_.reset();
        // The application holds a plain pointer to presenter_, a member of this object, so it is
        // taken back before the object goes away.
        TApplication::instance()->setPresenter(nullptr);
    }

    // These two rows also serve windowModeReusesTheInstance and dialogModeReplacesTheWindow, whose
    // data functions call this one. The column name must stay equal to the variable named in their
    // QFETCH.
    void windowMode_data()
    {
        QTest::addColumn<bool>("viaIniProc");
        QTest::newRow("IniProc") << true;
        QTest::newRow("CriaEndeNovoClie") << false;
    }
    void windowMode()
    {
        QFETCH(bool, viaIniProc);
        // Fails if the previous row or test left an instance behind, which would turn this
        // creation into a reuse.
        QVERIFY(!boIdCriado);
        enter(viaIniProc, comEndereco, true);
        QVERIFY(boIdCriado);
        QVERIFY(frmEndeNovoClie);
        // The four texts passed in differ from one another, so an argument stored in the wrong
        // field shows up here.
        QCOMPARE(frmEndeNovoClie->stCdFilial, QStringLiteral("0001"));
        QCOMPARE(frmEndeNovoClie->stNrOrcaEvento, comEndereco);
        QCOMPARE(frmEndeNovoClie->stNrSeqOrcaEve, QStringLiteral("01"));
        QCOMPARE(frmEndeNovoClie->stIdEntrada, QStringLiteral("E"));
        QMdiSubWindow* frame = frameOf(frmEndeNovoClie);
        QVERIFY(frame);
        QVERIFY(mdiArea()->subWindowList().contains(frame));
        QVERIFY(frmEndeNovoClie->isVisible());
        // Only the minimized and maximized bits are compared, because the window state may also
        // carry the active bit, which says nothing about the size.
        QCOMPARE(frame->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
    }

    void windowModeReusesTheInstance_data() { windowMode_data(); }
    void windowModeReusesTheInstance()
    {
        QFETCH(bool, viaIniProc);
        enter(viaIniProc, comEndereco, true);
        // The guarded pointer turns null if the first form is destroyed. A new form that happened
        // to be allocated at the same address would therefore still fail the comparison below.
        QPointer<TfrmEndeNovoClie> first = frmEndeNovoClie;
        enter(viaIniProc, comVinte, true);
        QCOMPARE(frmEndeNovoClie, first.data());
        QVERIFY(boIdCriado);
        QCOMPARE(frmEndeNovoClie->stNrOrcaEvento, comVinte);
        int screens = 0;
        // Counts the screens by the object name of the widget inside each sub-window, so a second
        // screen would be noticed even though the global pointer can only show one.
        for (QMdiSubWindow* sub : mdiArea()->subWindowList())
            screens += sub->widget() && sub->widget()->objectName() == u"frmEndeNovoClie" ? 1 : 0;
        QCOMPARE(screens, 1);
    }

    void dialogModeReplacesTheWindow_data() { windowMode_data(); }
    void dialogModeReplacesTheWindow()
    {
        QFETCH(bool, viaIniProc);
        // The host is declared first so that its sources outlive the dialog that works on them.
        HostSources host;
        enter(viaIniProc, comEndereco, true);
        QPointer<TfrmEndeNovoClie> window = frmEndeNovoClie;

        bool sawDialog = false;
        QPointer<TfrmEndeNovoClie> dialog;
        // The entry call further down blocks, so the checks have to run from inside the dialog.
        // The zero timer is queued beforehand and fires once the dialog's event loop turns; the
        // captured references are still valid because this function is then waiting in that call.
        // The result is kept in a flag, since a failing QVERIFY would only leave the lambda and
        // skip the Close, and the dialog would never end.
        QTimer::singleShot(0, [&] {
            dialog = frmEndeNovoClie;
            // The earlier window may be hidden but not yet destroyed at this moment, because its
            // deletion can be deferred. That is why either state is accepted here and its
            // destruction is checked only after the deferred deletions have run.
            sawDialog = dialog && dialog != window && boIdCriado && QApplication::activeModalWidget() == dialog &&
                        dialog->dtsEndeNovoClie == &host.dtsEndereco &&
                        dialog->dtsInteclieOrev == &host.dtsInterlocutores && dialog->stNrOrcaEvento == u"0000012348" &&
                        (!window || !window->isVisible());
            if (dialog)
                dialog->Close();  // the operator closes the dialog
        });
        enter(viaIniProc, semInscricao, true, &host.dtsEndereco, &host.dtsInterlocutores);
        QVERIFY(sawDialog);
        QVERIFY(!boIdCriado);
        // Objects given to deleteLater are normally destroyed when control returns to the event
        // loop, which does not happen inside this function. Flushing those events by hand makes
        // the two pointer checks below meaningful.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
        QVERIFY(!dialog);
        // The host's sources stay the host's.
        QVERIFY(host.endereco.Active());
    }

    void dialogModeNeedsBothSources()
    {
        HostSources host;
        // One source without the other fits neither mode: it must throw and must not fall back to
        // window mode. The same case through IniProc is the row with a live address handle and an
        // interlocutor handle of 0.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comEndereco,
                                                  QStringLiteral("01"), true, &host.dtsEndereco, nullptr));
        QVERIFY(!boIdCriado);
    }

    void hidingTheIdentificationGroup()
    {
        enter(true, comEndereco, false);
        // The pointer can be kept for the whole test because each later window-mode entry reuses
        // this instance.
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QVERIFY(!f->grbCodigo->Visible());
        // Hiding the group shifts what lies below it by 89, the distance between the design tops
        // 93 and 4. So 93 becomes 4, 355 becomes 266 and the height 531 becomes 442.
        QCOMPARE(f->grbEndPgto->Top(), 4);
        QCOMPARE(f->grbPontoRef->Top(), 266);
        QCOMPARE(f->height(), 531 - 89);

        // Entering again with the group hidden moves nothing further.
        enter(true, comEndereco, false);
        // If the shift were applied on each call, the second one would put this group at 4 - 89 =
        // -85.
        QCOMPARE(f->grbEndPgto->Top(), 4);
        QCOMPARE(f->grbPontoRef->Top(), 266);
        QCOMPARE(f->height(), 531 - 89);

        // Showing it again puts the design layout back.
        enter(true, comEndereco, true);
        QVERIFY(f->grbCodigo->Visible());
        QCOMPARE(f->grbCodigo->Top(), 4);
        QCOMPARE(f->grbEndPgto->Top(), 93);
        QCOMPARE(f->grbPontoRef->Top(), 355);
        QCOMPARE(f->height(), 531);
        // The same check in the other direction: adding the shift again would move grbPontoRef
        // from 355 to 444.
        enter(true, comEndereco, true);
        QCOMPARE(f->grbPontoRef->Top(), 355);
        QCOMPARE(f->height(), 531);
    }

    void refusedArguments_data()
    {
        QTest::addColumn<QVariant>("params");
        HostSources* host = refusalHost_.get();
        const qint64 live = host->dtsEndereco.handle();
        // Derived from a live handle, this number stands for a handle that belongs to no source.
        const qint64 unknown = live + 1000000;
        QTest::newRow("unknown address handle") << QVariant(entryParams(QStringLiteral("1"), true, unknown, 0));
        // The address handle is valid here, so the refusal can only come from the second handle.
        // Each of the rows below likewise spoils one thing in an otherwise usable list.
        QTest::newRow("unknown interlocutor handle") << QVariant(entryParams(QStringLiteral("1"), true, live, unknown));
        QTest::newRow("no interlocutor handle in dialog mode")
            << QVariant(entryParams(QStringLiteral("1"), true, live, 0));
        QVariantList badBoolean = entryParams(QStringLiteral("1"), true);
        // A date is used because it has no reading as a Boolean, whereas a number or a text could
        // be converted.
        badBoolean[4] = QDate(2026, 1, 1);
        QTest::newRow("element 4 not a Boolean") << QVariant(badBoolean);
        QVariantList badHandle = entryParams(QStringLiteral("1"), true);
        badHandle[5] = QStringLiteral("fonte");
        QTest::newRow("element 5 not a number") << QVariant(badHandle);
        QVariantList nullText = entryParams(QStringLiteral("1"), true);
        // A default QVariant holds no value at all, which is not the same as an empty string.
        nullText[1] = QVariant();
        QTest::newRow("element 1 empty") << QVariant(nullText);
        QVariantList six = entryParams(QStringLiteral("1"), true);
        // Dropping the last element removes the interlocutor handle, so the list is refused for
        // its length even though a window-mode call would not use that element.
        six.removeLast();
        QTest::newRow("six elements") << QVariant(six);
        QTest::newRow("not a list") << QVariant(QStringLiteral("0001"));
    }
    void refusedArguments()
    {
        QFETCH(QVariant, params);
        // A live window-mode instance stays exactly as it is.
        enter(true, comEndereco, true);
        QPointer<TfrmEndeNovoClie> window = frmEndeNovoClie;
        // The two counts are taken before the refused call, so a frame or top-level form created
        // first and then left behind by the exception would show as a difference.
        const int frames = mdiArea()->subWindowList().size();
        const QWidgetList topLevels = QApplication::topLevelWidgets();

        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, IniProc(params));

        // The guarded pointer is checked before it is used below, because a refusal that destroyed
        // the window would leave it null.
        QVERIFY(window);
        QCOMPARE(frmEndeNovoClie, window.data());
        QVERIFY(boIdCriado);
        QVERIFY(window->isVisible());
        QCOMPARE(window->stNrOrcaEvento, comEndereco);
        QCOMPARE(mdiArea()->subWindowList().size(), frames);
        QCOMPARE(QApplication::topLevelWidgets().size(), topLevels.size());
    }

    void windowModeIgnoresTheSeventhElement()
    {
        // The address handle 0 already decides for window mode, so the last element is not looked
        // up. In dialog mode an unknown handle at this position is refused, as a row of
        // refusedArguments shows.
        IniProc(entryParams(comEndereco, true, 0, 987654321));
        QVERIFY(boIdCriado);
        QVERIFY(frameOf(frmEndeNovoClie));
    }

    void packageEntryPoints()
    {
        const KlvPackageInfo* info = GetPackageInfoTable();
        QVERIFY(info);
        // The table holds plain C strings, so they are wrapped in QByteArray to compare their text
        // and not their addresses.
        QCOMPARE(QByteArray(info->name), QByteArray("klv40317"));
        QVERIFY(!QByteArray(info->version).isEmpty());
        QCOMPARE(QByteArray(info->units[0]), QByteArray("Cli_klv40317"));
        // The list of units ends with a null pointer, so this also proves that there is exactly
        // one unit.
        QCOMPARE(info->units[1], nullptr);
        QCOMPARE(QByteArray(info->requiredPackages[0]), QByteArray("klvframework"));
        // The flag is set by hand, with no screen alive, to see that Initialize really resets it;
        // starting from false the check would prove nothing.
        boIdCriado = true;
        Initialize();
        QVERIFY(!boIdCriado);
        QVERIFY(stIdInc.isEmpty());
        Finalize();
        QVERIFY(stIdInc.isEmpty());
    }

    // With the server down, creating the form shows the connection failure and goes on; the
    // first activation tries again and reports its own failure.
    void serverDownAtCreation()
    {
        enter(false, comEndereco, true);
        QVERIFY(frmEndeNovoClie);
        QVERIFY(!presenter_.errors.isEmpty());
        QVERIFY2(presenter_.errors.first().contains(QStringLiteral("Não foi possível conectar")),
                 qPrintable(presenter_.errors.first()));
        // The counter also rises for attempts that fail, so it can show below that the activation
        // tried again.
        const int attempts = frmEndeNovoClie->netEndeClie->connectCount();
        // The errors of the creation are cleared, so that the next one recorded must come from the
        // activation.
        presenter_.clear();
        // Another window is brought to the front first, because a screen that is already active
        // would not be activated anew.
        activateOtherWindow();
        activateScreen();
        QTRY_VERIFY(!presenter_.errors.isEmpty());
        QVERIFY(frmEndeNovoClie->netEndeClie->connectCount() > attempts);
        // A failed load still leaves the set open and empty, not closed, so the controls bound to
        // it keep working on a valid set.
        QVERIFY(frmEndeNovoClie->cdsEndeNovoClie->Active());
        QCOMPARE(frmEndeNovoClie->cdsEndeNovoClie->RecordCount(), 0);
    }

    // An answer the real server never gives: an address packet without one of its columns.
    void packetLackingAColumn()
    {
        CannedRpcServer server;
        // The address is set before the entry because the form already connects while it is being
        // created.
        config_.setAppServer(QStringLiteral("127.0.0.1"), server.port());
        // The guard runs on each way out, including a failed check, which returns from the
        // function early. Being declared after the server, it runs while the server still holds
        // its port, so the new closed port cannot be the same one.
        auto restore = qScopeGuard([&] { config_.setAppServer(QStringLiteral("127.0.0.1"), closedPort()); });

        klv::data::DataPacket address{klv::data::layouts::endeNovoClie(), {}};
        // One row with the text x in each column, so that any column can later be recognised as
        // loaded.
        address.rows.push_back(klv::data::Row(address.fields.size(), klv::data::Value("x")));
        klv::data::DataPacket interlocutors{klv::data::layouts::inteclieOrev(), {}};
        klv::data::DataPacket param{klv::data::layouts::paramOrcaEven(), {{klv::data::Value("L")}}};
        // Without NMBAIRCLIORE.
        klv::data::DataPacket lacking = address;
        // The column is removed at the same index from the field list and from the row. The
        // remaining values still line up with their fields, and the missing column is the only
        // thing wrong with the packet.
        const int at = klv::data::fieldIndex(lacking.fields, "NMBAIRCLIORE");
        lacking.fields.erase(lacking.fields.begin() + at);
        lacking.rows[0].erase(lacking.rows[0].begin() + at);
        // GetEndeClie answers with two packets in a fixed order, address first and interlocutors
        // second, while GetParamOrcaEven answers with a single packet.
        server.answer("GetEndeClie", boost::json::array{klv::data::toJson(address), klv::data::toJson(interlocutors)});
        server.answer("GetParamOrcaEven", klv::data::toJson(param));

        enter(false, comEndereco, true);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        // A complete packet is loaded first, so that there is a record which the faulty answer
        // could damage.
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("x"));
        presenter_.clear();

        // Replaces the earlier answer for the same method; the next activation of the screen asks
        // for it again.
        server.answer("GetEndeClie", boost::json::array{klv::data::toJson(lacking), klv::data::toJson(interlocutors)});
        activateOtherWindow();
        activateScreen();
        QTRY_VERIFY(!presenter_.errors.isEmpty());
        QVERIFY2(presenter_.errors.first().contains(QStringLiteral("NMBAIRCLIORE")),
                 qPrintable(presenter_.errors.first()));
        // The refused packet must not touch what was loaded before. By now the error has been
        // reported, so the attempt is over and the old record and its value are still there.
        QCOMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        QCOMPARE(f->cdsEndeNovoClieNMBAIRCLIORE->AsString(), QStringLiteral("x"));
    }

    // What the operator meets: the screen's title and code, the two tabs, every control whole
    // inside its parent and the form, the tab order of each tab, and every label's mnemonic
    // leading to its box on the same tab.
    void frameOfTheScreen()
    {
        enter(false, comEndereco, true);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QCOMPARE(f->windowTitle(), QStringLiteral("Cadastro de Cliente"));
        QCOMPARE(f->lblCodTela->text(), QStringLiteral("KLV40317"));
        QCOMPARE(f->pgcPadrao->focusPolicy(), Qt::NoFocus);
        QCOMPARE(f->pgcPadrao->PageCount(), 2);
        QCOMPARE(f->tshCliente->Caption(), QStringLiteral("Cliente"));
        QCOMPARE(f->tshInterlocutor->Caption(), QStringLiteral("Interlocutor"));
        // Captions as shown: the mnemonic marker is not part of the text.
        QCOMPARE(f->grbPontoRef->Caption().remove(u'&'), QStringLiteral("Ponto de referência"));
        QCOMPARE(f->grbDataNas->Caption().remove(u'&'), QStringLiteral(" Data de Nascimento "));
        QCOMPARE(f->grbTelRamal->Caption(), QStringLiteral("Tel/Ramal"));

        // Nothing is cut off: on each page in front, every control of the layout lies whole
        // inside its parent, and so inside the form, which its window shows whole.
        QMdiSubWindow* frame = frameOf(f);
        QVERIFY(frame);
        // The geometry of the form is relative to the frame it sits in, so it is compared with a
        // rectangle that starts at the frame's own origin.
        QVERIFY(QRect(QPoint(0, 0), frame->size()).contains(f->geometry()));
        // Controls on a page behind are not visible and would be skipped, so each page is brought
        // to the front in turn. The client page comes last and stays in front for the rest of the
        // test.
        for (TTabSheet* page : {f->tshInterlocutor, f->tshCliente}) {
            f->pgcPadrao->setCurrentWidget(page);  // the disabled tab too, to see its layout
            // Lets the pending show and layout events take effect before positions are measured.
            QCoreApplication::processEvents();
            QVERIFY(page->isVisible());
            int controls = 0;
            for (QWidget* w : f->findChildren<QWidget*>()) {
                // Skips what is not part of the visible layout: controls on the other page,
                // widgets that are windows of their own, unnamed helpers and Qt's internal
                // children, whose names start with qt_.
                if (!w->isVisible() || w->isWindow() || w->objectName().isEmpty() || w->objectName().startsWith(u"qt_"))
                    continue;
                // A widget's geometry is relative to its direct parent, so its position is mapped
                // to the form for the second check. Both are needed, since a control may fit its
                // parent while the parent itself sticks out.
                const QRect inForm(w->mapTo(f, QPoint(0, 0)), w->size());
                QVERIFY2(w->parentWidget()->rect().contains(w->geometry()), qPrintable(w->objectName()));
                QVERIFY2(f->rect().contains(inForm), qPrintable(w->objectName()));
                ++controls;
            }
            // Guards against a loop that skips nearly everything and so passes without having
            // checked the layout.
            QVERIFY(controls > 30);
        }

        // The tab order of each tab as the operator walks it.
        const QStringList clientOrder = {
            "dbeInscricao", "edtRazSocial", "edtNomeFant",   "dbeEndeClie",   "dbeCompEndCli", "dbePais",
            "dbeNmPais",    "dbeEstado",    "dbeCdMuniClie", "dbeNmMuniClie", "dbeCdBairClie", "dbeBairClie",
            "dbeCEPClie",   "dbeTelClie",   "dbeRamalClie",  "dbeNmCont",     "dbeTelClie1",   "dbeRamalClie1",
            "dbeEMail",     "dbeEMail2",    "dbeCelClie",    "dbeResClie",    "dbeFaxClie",    "dbmPtrClie"};
        const QStringList interlocutorOrder = {
            "dbgInter",      "depData",      "edtFax",  "edtCel",       "edtRes",    "edtRamal1", "edtCodRamal1",
            "edtRamal2",     "edtCodRamal2", "cbbTipo", "edtEnd",       "edtBairro", "edtCep",    "edtPais",
            "edtMostraPais", "edtEst",       "edtMun",  "edtMostraMun", "edtMail"};
        // These lists include disabled boxes such as dbeNmPais, because the focus chain holds them
        // too. tabOrderOfTheClientTab checks the shorter walk that the Tab key really makes.
        QCOMPARE(focusChainOrder(f, clientOrder), clientOrder);
        QCOMPARE(focusChainOrder(f, interlocutorOrder), interlocutorOrder);

        // Every label carries a mnemonic, one of its own on its tab, and leads to a box there.
        QHash<QWidget*, QSet<QString>> mnemonics;
        for (QLabel* label : f->findChildren<QLabel*>()) {
            if (label == f->lblCodTela)
                continue;
            const QString name = label->objectName();
            // Yields the shortcut behind the marker, so a label text "&Fax" gives Alt+F; a text
            // without a marker gives an empty key.
            const QString key = QKeySequence::mnemonic(label->text()).toString();
            QVERIFY2(!key.isEmpty(), qPrintable(name));
            QVERIFY2(label->buddy(), qPrintable(name));
            QVERIFY2(label->buddy()->focusPolicy() & Qt::TabFocus, qPrintable(name));
            QWidget* page = pageOf(label);
            QVERIFY2(page && pageOf(label->buddy()) == page, qPrintable(name));
            // A key may occur once on each tab but not twice on the same one, where Alt with that
            // letter would be ambiguous.
            QVERIFY2(!mnemonics[page].contains(key), qPrintable(name + u' ' + key));
            mnemonics[page].insert(key);
        }
        // Each label adds exactly one new key to its page, so the size of the set is the number of
        // labels there. The 18 match the client-tab boxes that have a label text in
        // boxesOfTheClientTab_data.
        QCOMPARE(mnemonics.value(f->tshCliente).size(), 18);
        QCOMPARE(mnemonics.value(f->tshInterlocutor).size(), 13);

        // Created empty and open; no address record, so the interlocutor tab is disabled.
        QVERIFY(f->cdsEndeNovoClie->Active());
        QVERIFY(f->cdsInteclieOrev->Active());
        QVERIFY(!f->cdsParamOrcaEven->Active());
        QVERIFY(!f->cdsAuxInteClieOrev->Active());
        QVERIFY(!f->tshInterlocutor->Enabled());
        QVERIFY(!f->boCarregaInter);
        // In window mode the form's data sources lead to its own record sets; in dialog mode the
        // same two pointers are the host's sources.
        QCOMPARE(f->dtsEndeNovoClie->DataSet(), f->cdsEndeNovoClie);
        QCOMPARE(f->dtsInteclieOrev->DataSet(), f->cdsInteclieOrev);
        QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->DisplayLabel(), QStringLiteral("Nível"));
        QCOMPARE(f->cdsAuxInteClieOrevFields.NMINTECLIEOREV->DisplayLabel(), QStringLiteral("Nome"));
        QCOMPARE(f->cdsEndeNovoClieCDPAIS->FieldName(), QStringLiteral("CDPAIS"));
        // The 23 entries of the screen, the refusal of a mistyped alphanumeric CNPJ, the window
        // that cannot store a budget without its client, and a birth date that is no date.
        QCOMPARE(f->msgPadrao->lines().size(), 26);
        QCOMPARE(f->msgPadrao->Msg(QStringLiteral("DataNasc_Inv")), QStringLiteral("Data de nascimento inválida."));
        QCOMPARE(f->msgPadrao->Msg(QStringLiteral("Funcionario")), QStringLiteral("Funcionário"));
        QCOMPARE(f->msgPadrao->Msg(QStringLiteral("bairro_n_cad")), QStringLiteral("Bairro não cadastrado."));
        QCOMPARE(f->netEndeClie->ServerName, QStringLiteral("KLV40317.rdmEndeClieOre"));
        QVERIFY(!f->netEndeClie->ThrowException);
        QCOMPARE(int(f->dbgInter->Color()), int(clInfoBk));
        QCOMPARE(f->dbgInter->Columns(), QStringList({"NMINTECLIEOREV", "DSCARGINCLOREV", "IDTPINTECLOREV"}));
        QCOMPARE(f->dbgInter->DataSource(), f->ownInteclieOrevSource());
        QCOMPARE(int(f->depData->ValidDateColor()), int(clBlue));
        QCOMPARE(f->cbbTipo->count(), 3);
        QCOMPARE(f->cbbTipo->itemText(1), QStringLiteral("Comercial"));
        QCOMPARE(f->cbbTipo->itemText(2), QStringLiteral("Residencial"));
    }

    // Both tabs look up countries, states and municipalities through the same queries, but their
    // messages for an empty list differ in capitals and full stop. The comparison is exact, so the
    // two wordings must not be unified.
    void lookupButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("emptyText");
        QTest::newRow("btpPaisNorm") << "btpPaisNorm"
                                     << "dbePais"
                                     << "País"
                                     << "qryPais"
                                     << "Não há país cadastrado.";
        QTest::newRow("btpEstado") << "btpEstado"
                                   << "dbeEstado"
                                   << "Estado"
                                   << "qryEstado"
                                   << "Não há estado cadastrado para o país informado.";
        QTest::newRow("btpMunicipiClie") << "btpMunicipiClie"
                                         << "dbeCdMuniClie"
                                         << "Município"
                                         << "qryMunicipio"
                                         << "Não há município cadastrado para o estado informado.";
        QTest::newRow("btnBairro") << "btnBairro"
                                   << "dbeCdBairClie"
                                   << "Bairro"
                                   << "qryPesqBairro"
                                   << "Não há bairro cadastrado.";
        QTest::newRow("BtnPais") << "BtnPais"
                                 << "edtPais"
                                 << "País"
                                 << "qryPais"
                                 << "Não há País Cadastrado";
        QTest::newRow("BtnEstado") << "BtnEstado"
                                   << "edtEst"
                                   << "Estado"
                                   << "qryEstado"
                                   << "Não há Estado cadastrado";
        QTest::newRow("BtnMunicipio") << "BtnMunicipio"
                                      << "edtMun"
                                      << "Município"
                                      << "qryMunicipio"
                                      << "Não há Município cadastrado";
    }
    void lookupButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, edit);
        QFETCH(QString, title);
        QFETCH(QString, query);
        QFETCH(QString, emptyText);
        enter(false, comEndereco, true);
        // The search needs both the name and the type to match, so a button of another class gives
        // null and fails on the next line.
        auto* b = frmEndeNovoClie->findChild<TBtnPesquisa*>(button);
        QVERIFY(b);
        QCOMPARE(b->associatedEdit()->objectName(), edit);
        QCOMPARE(b->title(), title);
        QCOMPARE(b->emptyListText(), emptyText);
        QCOMPARE(b->Hint(), QStringLiteral("Pesquisar"));
        QVERIFY(b->dataSource());
        QCOMPARE(b->dataSource()->DataSet()->objectName(), query);
        // To the right of its box, on the same row.
        QCOMPARE(b->y(), b->associatedEdit()->y());
        // The button may touch its box but not overlap it: for a box at 100 with width 40 the
        // limit is 139, so 140 is the first position that passes.
        QVERIFY(b->x() > b->associatedEdit()->x() + b->associatedEdit()->width() - 1);
    }

    void queries()
    {
        enter(false, comEndereco, true);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        // The statement is compared line by line, indentation included. Its condition has two
        // uses: with P_TCDPAIS set to T it holds for each row and lists all countries, otherwise
        // only the country in P_CDPAIS is found.
        QCOMPARE(f->qryPais->SQL().split(QLatin1Char('\n')),
                 QStringList({"SELECT", "   CDPAIS, NMPAIS", "FROM", "   PAIS", "WHERE",
                              "   (CDPAIS = :P_CDPAIS OR :P_TCDPAIS = 'T')", "ORDER BY", "   CDPAIS"}));
        QCOMPARE(f->qryPais->paramNames(), QStringList({"P_CDPAIS", "P_TCDPAIS"}));
        QCOMPARE(f->qryEstado->paramNames(), QStringList({"P_CDPAIS", "P_SGESTADO", "P_TSGESTADO"}));
        // Each query needs the keys of the levels above it, so the parameter lists grow from
        // country to state, municipality and district. The last parameter of each is the switch
        // that lifts the filter on its own code.
        QCOMPARE(f->qryMunicipio->paramNames(),
                 QStringList({"P_CDPAIS", "P_SGESTADO", "P_CDMUNICIPIO", "P_TCDMUNICIPIO"}));
        QCOMPARE(f->qryPesqBairro->paramNames(),
                 QStringList({"P_CDPAIS", "P_SGESTADO", "P_CDMUNICIPIO", "P_CDBAIRRO", "P_TCDBAIRRO"}));
        QCOMPARE(f->qryVerifCliente->paramNames(), QStringList({"P_CDCLIENTE"}));
        QCOMPARE(f->qryInsJurClie->paramNames(), QStringList({"P_NRINSJURCLIE", "P_IDTPIJURCLIE"}));
        QCOMPARE(f->qryPesqBairro->displayLabel(QStringLiteral("CDBAIRRO")), QStringLiteral("Código"));
        QCOMPARE(f->qryPesqBairro->displayWidth(QStringLiteral("CDBAIRRO")), 12);
        QCOMPARE(f->qryEstado->displayLabel(QStringLiteral("SGESTADO")), QStringLiteral("Sigla"));
        QCOMPARE(f->dtsMunicipio->DataSet(), f->qryMunicipio);
        QCOMPARE(f->dtsBairro->DataSet(), f->qryPesqBairro);
    }

    // The rows cover the boxes of both tabs, the interlocutor's from edtMostraPais on. An empty
    // label means that no label may lead to the box. The boxes coloured clBtnFace are exactly the
    // disabled ones.
    void boxesOfTheClientTab_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<int>("color");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("label");
        const struct {
            const char* box;
            int maxLength;
            TColor color;
            bool enabled;
            const char* label;
        } rows[] = {
            {"dbeInscricao", 20, clInfoBk, true, "Inscrição"},
            {"edtRazSocial", 0, clInfoBk, true, "Razão Social"},
            {"edtNomeFant", 0, clInfoBk, true, "Nome Fantasia"},
            {"dbeEndeClie", 0, clInfoBk, true, "Endereço"},
            {"dbeCompEndCli", 0, clWindow, true, "Complemento"},
            {"dbePais", 4, clInfoBk, true, "País"},
            {"dbeNmPais", 0, clBtnFace, false, ""},
            {"dbeEstado", 2, clInfoBk, true, "Estado"},
            {"dbeCdMuniClie", 4, clInfoBk, true, "Município"},
            {"dbeNmMuniClie", 0, clBtnFace, false, ""},
            {"dbeCdBairClie", 10, clWindow, true, "Bairro"},
            {"dbeBairClie", 0, clBtnFace, false, ""},
            {"dbeCEPClie", 0, clWindow, true, "CEP"},
            {"dbeTelClie", 0, clWindow, true, "Tel/Ramal(1)"},
            {"dbeRamalClie", 0, clWindow, true, ""},
            {"dbeNmCont", 0, clWindow, true, "Contato"},
            {"dbeTelClie1", 0, clWindow, true, "Tel/Ramal(2)"},
            {"dbeRamalClie1", 0, clWindow, true, ""},
            {"dbeEMail", 0, clWindow, true, "E-Mail 1"},
            {"dbeEMail2", 0, clWindow, true, "E-Mail 2"},
            {"dbeCelClie", 0, clWindow, true, "Celular"},
            {"dbeResClie", 0, clWindow, true, "Residencial"},
            {"dbeFaxClie", 0, clWindow, true, "Fax"},
            {"edtMostraPais", 0, clBtnFace, false, ""},
            {"edtMostraMun", 0, clBtnFace, false, ""},
            {"edtPais", 0, clWindow, true, "Pais"},
            {"edtEst", 0, clWindow, true, "Estado"},
            {"edtMun", 0, clWindow, true, "Município"},
            {"edtEnd", 0, clWindow, true, "Endereço"},
            {"edtMail", 0, clWindow, true, "E-Mail"},
            {"edtFax", 0, clWindow, true, "Fax"},
            {"edtCel", 0, clWindow, true, "Celular"},
            {"edtRes", 0, clWindow, true, "Residencial"},
            {"edtRamal1", 0, clWindow, true, "1"},
            {"edtRamal2", 0, clWindow, true, "2"},
            {"edtBairro", 0, clWindow, true, "Bairro"},
            {"edtCep", 0, clWindow, true, "CEP"},
        };
        // The box name doubles as the row name, so a failure names the control. The labels contain
        // accents and are therefore read as UTF-8.
        for (const auto& r : rows)
            QTest::newRow(r.box) << QString::fromLatin1(r.box) << r.maxLength << int(r.color) << r.enabled
                                 << QString::fromUtf8(r.label);
    }
    void boxesOfTheClientTab()
    {
        QFETCH(QString, box);
        QFETCH(int, maxLength);
        QFETCH(int, color);
        QFETCH(bool, enabled);
        QFETCH(QString, label);
        enter(false, comEndereco, true);
        auto* edit = frmEndeNovoClie->findChild<TEdit*>(box);
        QVERIFY(edit);
        QCOMPARE(edit->MaxLength(), maxLength);
        QCOMPARE(int(edit->Color()), color);
        // Explicitly disabled, apart from the interlocutor tab being disabled as a whole.
        QCOMPARE(!edit->testAttribute(Qt::WA_ForceDisabled), enabled);
        // There is no way from a box back to its label, so all labels of the form are searched for
        // one whose buddy is this box. The pointer stays null if there is none.
        QLabel* buddyLabel = nullptr;
        for (QLabel* l : frmEndeNovoClie->findChildren<QLabel*>())
            if (l->buddy() == edit)
                buddyLabel = l;
        if (label.isEmpty()) {
            QVERIFY(!buddyLabel);
        } else {
            QVERIFY(buddyLabel);
            QCOMPARE(buddyLabel->text().remove(u'&'), label);  // as shown, without the mnemonic marker
        }
    }

    // Tab goes through the client tab's boxes in the listed order, skipping the disabled ones.
    void tabOrderOfTheClientTab()
    {
        enter(false, comEndereco, true);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        // The boxes can take the focus only while their page is in front.
        f->pgcPadrao->SetActivePage(f->tshCliente);
        activateScreen();
        // The focus checks below depend on the form being the active window, and activation
        // arrives through the event loop, hence the wait.
        QTRY_VERIFY(f->isActiveWindow());
        // These are the 24 names of clientOrder in frameOfTheScreen without the disabled
        // dbeNmPais, dbeNmMuniClie and dbeBairClie, which leaves 21.
        const QStringList order = {"dbeInscricao", "edtRazSocial", "edtNomeFant",   "dbeEndeClie",   "dbeCompEndCli",
                                   "dbePais",      "dbeEstado",    "dbeCdMuniClie", "dbeCdBairClie", "dbeCEPClie",
                                   "dbeTelClie",   "dbeRamalClie", "dbeNmCont",     "dbeTelClie1",   "dbeRamalClie1",
                                   "dbeEMail",     "dbeEMail2",    "dbeCelClie",    "dbeResClie",    "dbeFaxClie",
                                   "dbmPtrClie"};
        f->dbeInscricao->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), f->dbeInscricao);
        // Twenty key presses lead through the 21 boxes. Each goes to whichever widget has the
        // focus, and the position is checked after each press, so the test stops at the first
        // wrong step.
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), order[i]);
        }
    }

private:
    RecordingPresenter presenter_;
    TestConfig config_;
    std::unique_ptr<HostSources> refusalHost_;  // live sources whose handles the refusals use
};

// The class is declared in a source file and uses Q_OBJECT, so the generated moc code has to be
// included after it, at the end of the file.
KLV_QTEST_MAIN_WITH_APPLICATION(TestModuleEntry)

#include "test_entry.moc"
