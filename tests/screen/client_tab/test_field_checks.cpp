// The client tab's key filters, the address check, the reference-point memo and the boxes'
// length limits, colours and tab order.

#include "ClientTabStage.h"

#include "controls/TMemo.h"

#include <QClipboard>
#include <QGuiApplication>

#include "support/QtTestMain.h"

using namespace Cli_klv40317;
using namespace kit;

// Drives the client tab through simulated keys, pastes and drops and compares what each box holds,
// where the focus lands and which messages were recorded. One server and database serve the whole
// run, while every test, and every data row of a test, opens its own screen through
// ClientTabStage::open. The cleanup after each closes that screen, so a later entry never meets
// text or focus left by an earlier one. Messages gather in the shared presenter, so a test that
// checks them twice has to clear it in between.
class TestFieldChecks : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stage_.start(presenter_); }
    void cleanupTestCase() { stage_.stop(); }
    void cleanup()
    {
        // Runs after a failed check too. The screen closes before the lists are emptied, so a
        // message raised while closing cannot leak into the next test.
        closeLiveInstance();
        presenter_.clear();
    }

    // Each row becomes one run of the slot below: the box is found by object name, and the typed
    // text mixes digits with the signs an operator would use.
    void digitBoxesTakeOnlyDigits_data()
    {
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        // The letter, the hyphen and the blank are dropped and both digits stay, which also fits
        // the box's limit of 4.
        QTest::newRow("country") << "dbePais"
                                 << "a-5 5"
                                 << "55";
        QTest::newRow("municipality") << "dbeCdMuniClie"
                                      << "x12"
                                      << "12";
        QTest::newRow("neighbourhood") << "dbeCdBairClie"
                                       << "1.2/3"
                                       << "123";
        QTest::newRow("postal code with its hyphen") << "dbeCEPClie"
                                                     << "01327-000"
                                                     << "01327000";
        QTest::newRow("phone 1") << "dbeTelClie"
                                 << "(11) 3285-4000"
                                 << "1132854000";
        QTest::newRow("extension 1") << "dbeRamalClie"
                                     << "r. 12"
                                     << "12";
        QTest::newRow("phone 2") << "dbeTelClie1"
                                 << "(21) 2548.7070"
                                 << "2125487070";
        QTest::newRow("extension 2") << "dbeRamalClie1"
                                     << "#7"
                                     << "7";
        QTest::newRow("mobile") << "dbeCelClie"
                                << "+55 (11) 98765-4321"
                                << "5511987654321";
        QTest::newRow("home") << "dbeResClie"
                              << "11 3333-0002"
                              << "1133330002";
        QTest::newRow("fax") << "dbeFaxClie"
                             << "(11)4444-0003"
                             << "1144440003";
    }
    void digitBoxesTakeOnlyDigits()
    {
        QFETCH(QString, boxName);
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        // This budget has no address yet, so the box starts empty and its text can be compared
        // with the typed digits alone.
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        auto* box = f->findChild<TEdit*>(boxName);
        QVERIFY(box);
        QVERIFY(ClientTabStage::focus(box));
        QTest::keyClicks(box, typed);
        QCOMPARE(box->Text(), kept);
        // Backspace has to get past the digit filter: "55" becomes "5".
        QTest::keyClick(box, Qt::Key_Backspace);
        QCOMPARE(box->Text(), kept.chopped(1));
        // The clipboard's shortcuts type control characters, which the filter discards.
        QGuiApplication::clipboard()->setText(QStringLiteral("999"));
        // The clipboard holds digits only, so unchanged text shows that the shortcut itself was
        // stopped, not that its characters were filtered out.
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(box->Text(), kept.chopped(1));
        // Text pasted or dropped any other way passes the same filter: only its digits go in.
        QCOMPARE(ClientTabStage::pasteEveryWay(box, QStringLiteral("(1a) 9-8")), QStringList(3, QStringLiteral("198")));
    }

    void stateSignInCapitals_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("small letters") << "sp"
                                       << "SP";
        QTest::newRow("a digit stays") << "r1"
                                       << "R1";
        // The box's limit of 2 cuts the "x", both when typed and when pasted.
        QTest::newRow("a third character does not fit") << "rjx"
                                                        << "RJ";
    }
    void stateSignInCapitals()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        QVERIFY(ClientTabStage::focus(f->dbeEstado));
        QTest::keyClicks(f->dbeEstado, typed);
        QCOMPARE(f->dbeEstado->Text(), kept);
        // Pasted or dropped, the sign is turned to capitals the same way, and Ctrl+V (whose
        // control code the capitals pass) pastes through the filter too.
        QCOMPARE(ClientTabStage::pasteEveryWay(f->dbeEstado, typed), QStringList(3, kept));
        // The drop left the box full, so it is emptied first. The clipboard still holds the typed
        // text from pasteEveryWay, so Ctrl+V needs no new copy.
        f->dbeEstado->clear();
        QTest::keyClick(f->dbeEstado, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f->dbeEstado->Text(), kept);
    }

    void emptyAddressReportedAtConfirmationWhileMandatory()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        f->dbeEndeClie->Clear();
        // With an empty text no key is typed: the box only gains the focus and loses it through
        // Tab.
        ClientTabStage::typeAndLeave(f->dbeEndeClie, QString());
        QCOMPARE(presenter_.errors, QStringList());  // leaving it empty says nothing

        // The other tab goes in front so that the refusal has to bring the client tab back.
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);
        // The colour is the precondition of the refusal: the check treats the address as mandatory
        // while the box has clInfoBk.
        QCOMPARE(f->dbeEndeClie->Color(), clInfoBk);
        QVERIFY(ClientTabStage::refuses(f, "Vd_DsEndereco"));
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Endereço deve ser informado.")});
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
        // Retried, because the focus may arrive only after further events are processed.
        QTRY_VERIFY(f->dbeEndeClie->hasFocus());

        presenter_.clear();
        // The box is still empty; with its colour changed to clWindow the same routine lets it
        // pass.
        f->dbeEndeClie->setColor(clWindow);
        QVERIFY(!ClientTabStage::refuses(f, "Vd_DsEndereco"));
        QCOMPARE(presenter_.errors, QStringList());
    }

    // Tab and Shift+Tab move on from the memo and back into it; Enter makes a new line.
    void tabLeavesTheReferencePointMemo()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        QVERIFY(ClientTabStage::focus(f->dbmPtrClie));
        QTest::keyClicks(f->dbmPtrClie, QStringLiteral("Perto"));
        QTest::keyClick(f->dbmPtrClie, Qt::Key_Return);
        QTest::keyClicks(f->dbmPtrClie, QStringLiteral("da praca"));
        QTest::keyClick(f->dbmPtrClie, Qt::Key_Tab);
        QVERIFY(!f->dbmPtrClie->hasFocus());
        // Enter went in as a line break, while the Tab left no character behind.
        QCOMPARE(f->dbmPtrClie->Text(), QStringLiteral("Perto\nda praca"));

        QVERIFY(ClientTabStage::focus(f->dbeFaxClie));
        QTest::keyClick(f->dbeFaxClie, Qt::Key_Tab);
        QVERIFY(f->dbmPtrClie->hasFocus());
        // Qt reports Shift+Tab as the Backtab key, so this is what the memo receives from a
        // keyboard.
        QTest::keyClick(f->dbmPtrClie, Qt::Key_Backtab, Qt::ShiftModifier);
        QVERIFY(f->dbeFaxClie->hasFocus());
        QVERIFY(!f->dbmPtrClie->Text().contains(QLatin1Char('\t')));
    }

    // Tab walks the editable boxes in the order of the form model.
    void tabOrder()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        // The country, municipality and neighbourhood name boxes are absent because they are
        // disabled, and Tab skips disabled widgets.
        const char* order[] = {"dbeInscricao", "edtRazSocial", "edtNomeFant",   "dbeEndeClie",   "dbeCompEndCli",
                               "dbePais",      "dbeEstado",    "dbeCdMuniClie", "dbeCdBairClie", "dbeCEPClie",
                               "dbeTelClie",   "dbeRamalClie", "dbeNmCont",     "dbeTelClie1",   "dbeRamalClie1",
                               "dbeEMail",     "dbeEMail2",    "dbeCelClie",    "dbeResClie",    "dbeFaxClie",
                               "dbmPtrClie"};
        QVERIFY(ClientTabStage::focus(f->dbeInscricao));
        for (const char* name : order) {
            QWidget* focused = QApplication::focusWidget();
            // With no focused widget the comparison fails against an empty name and ends the test
            // before the key is sent to a null pointer.
            QCOMPARE(focused ? focused->objectName() : QString(), QString::fromLatin1(name));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(presenter_.errors, QStringList());
    }

    void lengthLimitsAndColours()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        // A limit of 0 means unlimited: the postal code box has it and still takes eight digits in
        // the digit test.
        const std::pair<TEdit*, int> limits[] = {{static_cast<TEdit*>(f->dbeInscricao), 20},
                                                 {f->dbePais, 4},
                                                 {f->dbeEstado, 2},
                                                 {f->dbeCdMuniClie, 4},
                                                 {f->dbeCdBairClie, 10},
                                                 {f->dbeCEPClie, 0},
                                                 {f->dbeEndeClie, 0},
                                                 {f->dbeTelClie, 0}};
        for (const auto& [box, limit] : limits)
            QVERIFY2(box->MaxLength() == limit, qPrintable(box->objectName()));
        for (TEdit* display : {f->dbeNmPais, f->dbeNmMuniClie, f->dbeBairClie}) {
            QVERIFY2(!display->isEnabled(), qPrintable(display->objectName()));
            QVERIFY2(display->Color() == clBtnFace, qPrintable(display->objectName()));
        }
        // The cast gives the braced list a single element type, which the loop needs. The colour
        // is the one that makes the address mandatory in its check.
        for (TEdit* mandatory : {static_cast<TEdit*>(f->dbeInscricao), f->edtRazSocial, f->edtNomeFant})
            QVERIFY2(mandatory->Color() == clInfoBk, qPrintable(mandatory->objectName()));
    }

private:
    // The application holds a pointer to this object from start() to stop(), so it has to live at
    // least that long.
    RecordingPresenter presenter_;
    ClientTabStage stage_;
};

// The class has Q_OBJECT inside a source file, so the moc include must follow its definition.
KLV_QTEST_MAIN_WITH_APPLICATION(TestFieldChecks)

#include "test_field_checks.moc"
