// The module in the real host framework against a real klv-appserver on 127.0.0.1 with a
// seeded SQLite database: the load at every activation, the marking of the main address
// boxes, the focus, re-entries, and the failures of the server link.

#include "ModuleTestKit.h"

#include "support/AppServerProcess.h"

#include "dataset/TDataSource.h"
#include "db/DBGeral.h"
#include "klv/data/layouts.h"

#include <QMessageBox>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

#include <memory>

#include "support/QtTestMain.h"

using namespace Cli_klv40317;
using namespace kit;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;

// Each test enters the screen for a seeded budget through CriaEndeNovoClie, drives activations by
// moving the focus between windows, and compares data sets, boxes and recorded errors. The server
// process, its database, the configuration and the presenter are shared by all tests, so a test
// that renames a table or changes a setting puts it back, mostly through a scope guard that also
// runs when an assertion returns early.
class TestActivation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The presenter collects the messages in a list the tests can read, in place of boxes
        // somebody would have to close.
        TApplication::instance()->setPresenter(&presenter_);
        server_ = AppServerProcess::start(Backend::Sqlite);
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        // Storing an interlocutor checks its address codes against the reference tables.
        dtmDBGeral().Open(DatabaseSettings::sqlite(QString::fromStdString(server_->sqlitePath())));
        QVERIFY(showMainWindow());
        // Every box of the budget with an address gets a text of its own, and the
        // reference table's neighbourhood name differs from the budget's.
        sql("UPDATE ENDECLIEORCA SET NRTELECLIOR1 = '(11) 2222-0001', NRRAMACLIOR1 = '34', "
            "DSEMAILCLOR2 = 'outro@example.com.br', NRTELERESOR1 = '(11) 3333-0002', NRFAXCLIEORE = '(11) 4444-0003', "
            "NMBAIRRO = 'Bairro da tabela' WHERE NRORCAEVENTO = '0000012345'");
    }
    void init()
    {
        // Undoes the parameter an earlier test left, such as the "A" of
        // getParamOrcaEvenFailureKeepsBoxes, so each test starts from "L".
        server_->setParamOrcaEven("L");
        QVERIFY(showMainWindow());
    }
    void cleanup()
    {
        // The form is closed before the errors are cleared, so a message raised while closing does
        // not count against the next test.
        closeLiveInstance();
        presenter_.clear();
    }
    void cleanupTestCase()
    {
        QSqlDatabase::removeDatabase(QStringLiteral("e2e.module"));
        dtmDBGeral().Close();
        // presenter_ is a member of this object, so the application must not keep its address
        // after the tests.
        TApplication::instance()->setPresenter(nullptr);
    }

    void budgetWithAnAddress()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        // QTRY_COMPARE runs the event loop until the load has filled the set; the plain
        // comparisons below rely on that wait.
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        QVERIFY(f->tshInterlocutor->Enabled());
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
        const QSqlRecord stored = storedAddress(comEndereco);
        for (const FilledBox& bf : filledBoxes) {
            const QString expected = stored.value(QString::fromLatin1(bf.field)).toString();
            // An empty column would match a box that was never filled, so each compared field must
            // hold something.
            QVERIFY2(!expected.isEmpty(), bf.field);
            QCOMPARE(boxText(f, bf.box), expected);
        }
        // initTestCase wrote "Bairro da tabela" into NMBAIRRO of this budget's row, so "Bela
        // Vista" shows that the box does not take its text from that column.
        QCOMPARE(f->dbeBairClie->Text(), QStringLiteral("Bela Vista"));
        QVERIFY(presenter_.errors.isEmpty());
    }

    void budgetWithoutAnAddress()
    {
        // The screen is first filled from a budget that has an address; otherwise the empty boxes
        // below could simply be boxes nobody had filled.
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        // Brings the other tab to the front, so that the return to the client tab can be seen.
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        reenterElsewhere(semEndereco);
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 0);
        QCOMPARE(f->cdsEndeNovoClie->RecordCount(), 0);
        // An open set with no records is the expected outcome; a closed one would mean the load
        // had not delivered its packet.
        QVERIFY(f->cdsEndeNovoClie->Active());
        for (const FilledBox& bf : filledBoxes)
            QVERIFY2(boxText(f, bf.box).isEmpty(), bf.box);
        QVERIFY(!f->tshInterlocutor->Enabled());
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
    }

    // Each row describes two activations of one form: the first under the parameter in "before",
    // with entry "E", the second under "parameter" with the row's entry value. An empty entry
    // value gives clInfoBk whatever the parameter. With one given, "A" yields clWindow; "L", an
    // empty parameter or no record yields clInfoBk; other values leave the colour as it was.
    void marking_data()
    {
        QTest::addColumn<QString>("before");     // parameter of the activation before
        QTest::addColumn<QString>("parameter");  // IDETAPENDCLIINF now; "(none)" for no record
        QTest::addColumn<QString>("entrada");
        QTest::addColumn<int>("expected");
        const QString none = QStringLiteral("(none)");
        QTest::newRow("L, entry empty") << "A"
                                        << "L"
                                        << "" << int(clInfoBk);
        QTest::newRow("L, entry given") << "A"
                                        << "L"
                                        << "E" << int(clInfoBk);
        QTest::newRow("empty, entry empty") << "A"
                                            << ""
                                            << "" << int(clInfoBk);
        QTest::newRow("empty, entry given") << "A"
                                            << ""
                                            << "E" << int(clInfoBk);
        QTest::newRow("no record, entry given") << "A" << none << "E" << int(clInfoBk);
        QTest::newRow("A, entry empty") << "A"
                                        << "A"
                                        << "" << int(clInfoBk);
        // Starts from "L", hence from clInfoBk, so that clWindow can only come from the second
        // activation.
        QTest::newRow("A, entry given") << "L"
                                        << "A"
                                        << "E" << int(clWindow);
        QTest::newRow("a, entry empty") << "A"
                                        << "a"
                                        << "" << int(clInfoBk);
        QTest::newRow("a, entry given, keeps optional") << "A"
                                                        << "a"
                                                        << "E" << int(clWindow);
        // Pairs with the row above: the same lower-case "a" ends in clWindow after "A" and in
        // clInfoBk after "L", which shows that the colour is kept and not set.
        QTest::newRow("a, entry given, keeps mandatory") << "L"
                                                         << "a"
                                                         << "E" << int(clInfoBk);
        QTest::newRow("X, entry empty") << "A"
                                        << "X"
                                        << "" << int(clInfoBk);
        QTest::newRow("X, entry given, keeps optional") << "A"
                                                        << "X"
                                                        << "E" << int(clWindow);
    }
    void marking()
    {
        QFETCH(QString, before);
        QFETCH(QString, parameter);
        QFETCH(QString, entrada);
        QFETCH(int, expected);
        server_->setParamOrcaEven(before.toStdString());
        open(comEndereco, QStringLiteral("E"));
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        // Confirms the starting colour. Without it, the rows that expect a colour to be kept would
        // prove nothing.
        QCOMPARE(int(f->dbePais->Color()), int(before == u"A" ? clWindow : clInfoBk));

        if (parameter == u"(none)")
            sql("DELETE FROM PARAMORCAEVEN");
        else
            server_->setParamOrcaEven(parameter.toStdString());
        // The test may leave the table empty or with another value; deleting before inserting ends
        // with exactly one record, "L", in both cases.
        auto restore = qScopeGuard([&] {
            sql("DELETE FROM PARAMORCAEVEN");
            sql("INSERT INTO PARAMORCAEVEN (IDETAPENDCLIINF) VALUES ('L')");
        });
        // The reused instance, entered again with the entry value of the row.
        const int loads = activations_;
        // The focus has to leave the screen first, since it is coming back from another window
        // that makes an activation.
        activateOtherWindow();
        CriaEndeNovoClie(entrada, QStringLiteral("0001"), comEndereco, QStringLiteral("01"), true, nullptr, nullptr);
        activateScreen();
        QTRY_VERIFY(activations_ > loads);
        // The same pointer means the entry reused the form, so colours left by the first
        // activation are still there to be kept or replaced.
        QCOMPARE(f, frmEndeNovoClie);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        for (const char* box : mainBoxes)
            QCOMPARE(int(f->findChild<TEdit*>(QString::fromLatin1(box))->Color()), expected);
        // The other boxes keep their design colours.
        QCOMPARE(int(f->dbeCdBairClie->Color()), int(clWindow));
        QCOMPARE(int(f->edtRazSocial->Color()), int(clInfoBk));
    }

    // With the identification group hidden, its first box cannot take the focus, which then goes
    // to the address box.
    void focus_data()
    {
        QTest::addColumn<bool>("identificacao");
        QTest::addColumn<QString>("focused");
        QTest::newRow("group shown") << true << "dbeInscricao";
        QTest::newRow("group hidden") << false << "dbeEndeClie";
    }
    void focus()
    {
        QFETCH(bool, identificacao);
        QFETCH(QString, focused);
        open(comEndereco, QStringLiteral("E"), identificacao);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        // No widget has the focus until the window is active, and the next line dereferences the
        // pointer.
        QTRY_VERIFY(QApplication::focusWidget());
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), focused);
        // The names are filled even while their group is hidden.
        QCOMPARE(f->edtRazSocial->Text(), QStringLiteral("Maria Aparecida da Silva"));
    }

    void secondWindowEntryLoadsTheSecondBudget()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        reenterElsewhere(comVinte);
        QCOMPARE(frmEndeNovoClie, f);
        // The first budget has 2 interlocutors and this one 20, so the count alone tells which
        // load has arrived.
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("Av. Atlântica, 1702"));
        QCOMPARE(f->stNrOrcaEvento, comVinte);
    }

    // Covers both kinds of edit: text typed into boxes, and a change posted to the interlocutor
    // set but not sent to the server.
    void reactivationDiscardsEdits()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        f->dbeEndeClie->setText(QStringLiteral("Rua Nova, 1"));
        f->dbeCdBairClie->setText(QStringLiteral("0000000009"));
        f->cdsInteclieOrev->First();
        f->cdsInteclieOrev->Edit();
        f->cdsInteclieOrevFields.NMINTECLIEOREV->setAsString(QStringLiteral("Outro Nome"));
        f->cdsInteclieOrev->Post();
        // Proves that the edit reached the change log, so that the 0 after the reactivation means
        // it was discarded.
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 1);

        reactivate();
        QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("Rua Treze de Maio, 1000"));
        QCOMPARE(f->dbeCdBairClie->Text(), QStringLiteral("0000000001"));
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 0);
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.NMINTECLIEOREV->AsString(), QStringLiteral("João Souza"));
    }

    // The focus coming back from a message box of the form's own is no activation: nothing is
    // loaded again and what the operator typed stays.
    void noLoadAfterOwnMessageBox()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        // Waits for the focus of the first activation to settle, so that nothing left over from it
        // is counted after the box closes.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->dbeInscricao));
        f->dbeEndeClie->setText(QStringLiteral("Rua Nova, 1"));
        const int loads = activations_;
        // QMessageBox::information blocks in an event loop of its own, so the closing is queued
        // beforehand and runs inside that loop.
        QTimer::singleShot(0, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        QMessageBox::information(f, QStringLiteral("Aviso"), QStringLiteral("Teste"));
        f->window()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f->window()));
        // Delivers what is still queued, so a late activation would be counted before the
        // comparison.
        QCoreApplication::processEvents();
        QCOMPARE(activations_, loads);
        QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("Rua Nova, 1"));
    }

    // Dialog mode passes the caller's own data sources, where a window-mode entry passes null
    // pointers. IniProc returns only after the form closes, so a timer queued before the call
    // reads the screen, closes it, and leaves the values to be compared afterwards.
    void dialogModeLoadsOnce()
    {
        TClientDataSet endereco, interlocutores;
        endereco.setFieldDefs(klv::data::layouts::endeNovoClie());
        endereco.CreateDataSet();
        interlocutores.setFieldDefs(klv::data::layouts::inteclieOrev());
        interlocutores.CreateDataSet();
        TDataSource dtsEndereco(&endereco), dtsInterlocutores(&interlocutores);

        // Stays at -1 if the lambda never gets as far as reading, which tells that case from a
        // load with no interlocutors.
        int recordsSeen = -1;
        QString addressSeen;
        QTimer::singleShot(0, [&] {
            TfrmEndeNovoClie* f = frmEndeNovoClie;
            QTRY_VERIFY(f && f->cdsEndeNovoClie->RecordCount() == 1);
            recordsSeen = f->cdsInteclieOrev->RecordCount();
            addressSeen = f->dbeEndeClie->Text();
            f->Close();
        });
        // The two layouts above give the caller's sets the same columns as the screen's address
        // and interlocutor sets.
        IniProc(QVariantList{QStringLiteral("E"), QStringLiteral("0001"), comEndereco, QStringLiteral("01"), true,
                             dtsEndereco.handle(), dtsInterlocutores.handle()});
        QCOMPARE(recordsSeen, 2);
        QCOMPARE(addressSeen, QStringLiteral("Rua Treze de Maio, 1000"));
        QVERIFY(!boIdCriado);
        QVERIFY(presenter_.errors.isEmpty());
    }

    // Host and port are those of the configuration when connecting, never the component's.
    void hostAndPortFromTheConfiguration()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        // With the link closed, the next activation must connect again. The host and port planted
        // here would make that fail if they were used.
        f->netEndeClie->Close();
        f->netEndeClie->Host = QStringLiteral("192.0.2.1");
        f->netEndeClie->Port = 1;
        reenterElsewhere(comVinte);
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QCOMPARE(f->netEndeClie->Host, QStringLiteral("127.0.0.1"));
        QCOMPARE(f->netEndeClie->Port, server_->port());
        QVERIFY(presenter_.errors.isEmpty());
    }

    // Breaks the first call of the load by renaming the table it reads. The previous budget must
    // stay whole: both sets, the boxes and even the tab in front.
    void getEndeClieFailureReplacesNothing()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        sql("ALTER TABLE ENDECLIEORCA RENAME TO ENDECLIEORCA_FORA");
        // The database is shared, so the table gets its name back even when an assertion below
        // ends the test early.
        auto restore = qScopeGuard([&] { sql("ALTER TABLE ENDECLIEORCA_FORA RENAME TO ENDECLIEORCA"); });

        reenterElsewhere(comVinte);
        QTRY_VERIFY(!presenter_.errors.isEmpty());
        QCOMPARE(f->cdsEndeNovoClieDSENDECLIORE->AsString(), QStringLiteral("Rua Treze de Maio, 1000"));
        // Still the 2 interlocutors of the first budget; the one being entered has 20.
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
        QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("Rua Treze de Maio, 1000"));
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);

        // The next activation tries the whole load again.
        restore.dismiss();
        // Renamed here because the next load needs the table. The guard was dismissed first, as a
        // second rename would find no ENDECLIEORCA_FORA and fail the test.
        sql("ALTER TABLE ENDECLIEORCA_FORA RENAME TO ENDECLIEORCA");
        presenter_.clear();
        reactivate();
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QVERIFY(presenter_.errors.isEmpty());
    }

    void getParamOrcaEvenFailureKeepsBoxes()
    {
        // "A" makes the main boxes clWindow, unlike the clInfoBk that "L" gives, so colours that
        // are kept can be told from colours set afresh.
        server_->setParamOrcaEven("A");
        open(comEndereco, QStringLiteral("E"));
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(int(f->dbePais->Color()), int(clWindow));
        // Only the parameter table disappears: the address and interlocutor calls succeed, and the
        // load stops between filling the sets and filling the boxes.
        sql("ALTER TABLE PARAMORCAEVEN RENAME TO PARAMORCAEVEN_FORA");
        auto restore = qScopeGuard([&] { sql("ALTER TABLE PARAMORCAEVEN_FORA RENAME TO PARAMORCAEVEN"); });

        // Puts the interlocutor tab in front, so that the switch to the client tab shows how far
        // the load got.
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        reenterElsewhere(comVinte);
        QTRY_VERIFY(!presenter_.errors.isEmpty());
        // Both sets hold the new budget and the client tab is in front...
        QCOMPARE(f->cdsEndeNovoClieDSENDECLIORE->AsString(), QStringLiteral("Av. Atlântica, 1702"));
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
        // ...while boxes and colours are as the previous load left them.
        QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("Rua Treze de Maio, 1000"));
        for (const char* box : mainBoxes)
            QCOMPARE(int(f->findChild<TEdit*>(QString::fromLatin1(box))->Color()), int(clWindow));
    }

    // The connection made when the screen is created and the load right after it meet the same
    // stopped server: the operator is told once.
    void serverStoppedWhenTheScreenOpensIsToldOnce()
    {
        // Set before open(), because the form connects while it is being created.
        config_.setAppServer(QStringLiteral("127.0.0.1"), 1);  // nothing listens there
        auto restore = qScopeGuard([&] { config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port()); });
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QVERIFY(f);
        QTRY_VERIFY(!presenter_.errors.isEmpty());
        // Gives a second message the chance to arrive before the count is taken.
        QCoreApplication::processEvents();
        QCOMPARE(presenter_.errors.size(), 1);
        QVERIFY2(presenter_.errors.first().contains(QStringLiteral("Não foi possível conectar")),
                 qPrintable(presenter_.errors.first()));
        QCOMPARE(f->cdsEndeNovoClie->RecordCount(), 0);
    }

    // A secure run of the test support (KLV_TEST_SECURE_LINK=1): the screen's link is TLS, the
    // server takes nothing in plain HTTP, and it names the run's operator for the screen's calls.
    void aSecureRunGoesOverTlsWithTheOperatorsKey()
    {
        if (!klv::testsupport::secureLink())
            QSKIP("a plain run");
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        QVERIFY(f->netEndeClie->Tls);
        QVERIFY(!f->netEndeClie->OperatorKey.isEmpty());
        // A plain HTTP request to the TLS port must be refused with status 400.
        QCOMPARE(klv::testsupport::httpRequest(server_->port(), "GET", "/live").status, 400);
        // The key in the log line is made of the entry's arguments: "0001", the budget number and
        // "01", joined by slashes. The word after it is the operator the server identified.
        QVERIFY2(server_->log().find("GetEndeClie 0001/0000012345/01 operador desktop ") != std::string::npos,
                 server_->log().c_str());
    }

    // The desktop keeps its link to the server: neither a re-activation, nor an entry for
    // another budget, nor a new form after the last one closed opens another.
    void theLinkIsKeptAcrossActivationsAndForms()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        // linksOpened() counts for the whole process and connectCount() for one connection
        // component. Both are read after the first load, so the link that load needed is already
        // included.
        const int opened = TNetConnection::linksOpened();
        const int connects = f->netEndeClie->connectCount();
        reactivate();
        reenterElsewhere(comVinte);
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QCOMPARE(f->netEndeClie->connectCount(), connects);
        const QPointer<TfrmEndeNovoClie> old = f;
        closeLiveInstance();
        // The QPointer turns null when the form is destroyed, so the next open() is certain to
        // build a new one.
        QVERIFY(!old);
        open(semEndereco);
        QVERIFY(frmEndeNovoClie);
        // This budget has no address, so a record count of 0 could not tell a finished load from
        // one that never ran; loadCount() can.
        QTRY_VERIFY(frmEndeNovoClie->loadCount() > 0);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(frmEndeNovoClie->netEndeClie->connectCount(), 1);  // the new form's connection ran BeforeConnect
        // The new form connected its own component, yet the total for the process has not moved:
        // it took over the existing link.
        QCOMPARE(TNetConnection::linksOpened(), opened);
    }

    // A server that takes the call and never answers (stopped by SIGSTOP): the load ends at
    // its deadline with the message, replaces nothing, and the window stays usable; once the
    // server runs again the next activation loads.
    void stoppedServerEndsTheLoadAtItsDeadline()
    {
        // Set before open() for that reason, and kept short so the test waits 0.3 s and not the
        // usual deadline. The message shows it as "0,3 s", with a decimal comma.
        config_.set(QStringLiteral("appserver/read_timeout"), QStringLiteral("0.3"));  // read as the form connects
        auto defaults = qScopeGuard([&] { config_.set(QStringLiteral("appserver/read_timeout"), {}); });
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        // Suspended only after the first load, so the server is already connected and the call
        // itself is what goes unanswered.
        server_->suspend();
        // Keeps a failed assertion from leaving the server frozen for the tests that follow.
        auto resume = qScopeGuard([&] { server_->resume(); });

        reenterElsewhere(comVinte);
        QTRY_VERIFY(!presenter_.errors.isEmpty());
        QVERIFY2(
            presenter_.errors.first().startsWith(
                QStringLiteral("O servidor de aplicação 127.0.0.1:%1 não respondeu à chamada de GetEndeClie em 0,3 s.")
                    .arg(server_->port())),
            qPrintable(presenter_.errors.first()));
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
        // The address of the first budget is still shown, as the load that timed out replaced
        // nothing.
        QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("Rua Treze de Maio, 1000"));
        // The window answers the keyboard.
        f->dbeNmCont->setFocus(Qt::TabFocusReason);
        f->dbeNmCont->clear();
        QTest::keyClicks(f->dbeNmCont, QStringLiteral("Ana"));
        QCOMPARE(f->dbeNmCont->Text(), QStringLiteral("Ana"));

        server_->resume();
        presenter_.clear();
        reactivate();
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
    }

    // Two outages in one test: an entry while no server runs fails and keeps the old records, then
    // a reactivation finds the new server through the changed configuration.
    void serverRestartedBetweenActivations()
    {
        open(comEndereco);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);

        server_->stop();
        reenterElsewhere(comVinte);
        QTRY_VERIFY(!presenter_.errors.isEmpty());
        QVERIFY2(presenter_.errors.first().contains(QStringLiteral("Não foi possível conectar")),
                 qPrintable(presenter_.errors.first()));
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);

        // A new server on the same database, on another port: the configuration follows it.
        auto restarted = AppServerProcess::startOn(server_->database());
        config_.setAppServer(QStringLiteral("127.0.0.1"), restarted->port());
        presenter_.clear();
        reactivate();
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QVERIFY(presenter_.errors.isEmpty());
        // The component took the new port when it connected again, without a new form being
        // created.
        QCOMPARE(f->netEndeClie->Port, restarted->port());

        // The form closes before its server goes away. The fixture's server is then started again
        // on the same database, with the configuration following its port, because later tests
        // expect server_ to be running.
        closeLiveInstance();
        restarted.reset();
        server_ = AppServerProcess::startOn(server_->database());
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
    }

private:
    // A window-mode entry for a budget, counting the screen's activations from then on.
    void open(const QString& numero, const QString& entrada = QStringLiteral("E"), bool identificacao = true)
    {
        CriaEndeNovoClie(entrada, QStringLiteral("0001"), numero, QStringLiteral("01"), identificacao, nullptr,
                         nullptr);
        // Placed between the two calls: the form must exist before its handler can be wrapped, and
        // the wrapper must be there before the first activation.
        countActivations();
        activateScreen();
    }

    // Replaces the form's OnActivate with a wrapper that adds one and then calls the original. The
    // "counted" property marks a form already wrapped; without it, a reused form would be wrapped
    // again and each activation counted twice.
    void countActivations()
    {
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        if (!f || f->property("counted").toBool())
            return;
        f->setProperty("counted", true);
        auto original = f->OnActivate;
        f->OnActivate = [this, original](QObject* sender) {
            ++activations_;
            original(sender);
        };
    }

    // Another window of the host takes the focus, then a window-mode entry brings the screen back.
    void reenterElsewhere(const QString& numero)
    {
        // activations_ keeps growing from test to test, so the count is saved before the focus
        // moves and only an increase is waited for.
        const int loads = activations_;
        activateOtherWindow();
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), true, nullptr,
                         nullptr);
        activateScreen();
        QTRY_VERIFY(activations_ > loads);
    }

    // Leaves and returns without a new entry, so the form keeps the budget last asked for. After a
    // failed entry for comVinte, this is what loads its 20 interlocutors.
    void reactivate()
    {
        const int loads = activations_;
        activateOtherWindow();
        activateScreen();
        QTRY_VERIFY(activations_ > loads);
    }

    // Opens one named connection to the server's SQLite file on first use and returns it from then
    // on. It outlasts the restarts in serverRestartedBetweenActivations, since the new servers use
    // the same database.
    QSqlDatabase database()
    {
        const QString name = QStringLiteral("e2e.module");
        if (QSqlDatabase::contains(name))
            return QSqlDatabase::database(name);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        QString path = QString::fromStdString(server_->database());
        // Drops the 7 characters of the scheme: "sqlite:/tmp/a.db" becomes "/tmp/a.db", the plain
        // path that the QSQLITE driver expects.
        path.remove(0, int(qstrlen("sqlite:")));
        db.setDatabaseName(path);
        db.open();
        return db;
    }

    // Runs a statement directly on the database file, past the server; an error is recorded as a
    // failure of the running test.
    void sql(const char* statement)
    {
        QSqlQuery q(database());
        if (!q.exec(QString::fromUtf8(statement)))
            QFAIL(qPrintable(q.lastError().text()));
    }

    // Returns the first row for the budget. With no row or a failed query the record is empty,
    // which the caller notices because its expected texts then come out empty.
    QSqlRecord storedAddress(const QString& numero)
    {
        QSqlQuery q(database());
        q.prepare(QStringLiteral("SELECT * FROM ENDECLIEORCA WHERE NRORCAEVENTO = ?"));
        q.addBindValue(numero);
        if (!q.exec() || !q.next())
            return {};
        return q.record();
    }

    RecordingPresenter presenter_;
    TestConfig config_;
    // Replaced when a test restarts the server, so the port is read from here each time and not
    // stored.
    std::unique_ptr<AppServerProcess> server_;
    // Never set back to zero; tests compare it with a value saved beforehand.
    int activations_ = 0;
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestActivation)

#include "test_activation.moc"
