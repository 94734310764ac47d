// The client's inscription typed into its box and left with Tab: filtered, normalised, typed,
// masked, stored in the address record and refused when the client register holds it.

#include "ClientTabStage.h"

#include "controls/TMaskEdit.h"

#include <QClipboard>
#include <QGuiApplication>

#include "support/QtTestMain.h"

using namespace Cli_klv40317;
using namespace kit;

// semInscricao: a budget whose address record holds no inscription; every registered one is another client's.

class TestInscription : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stage_.start(presenter_); }
    void cleanupTestCase() { stage_.stop(); }
    void cleanup()
    {
        closeLiveInstance();
        presenter_.clear();
    }

    void normalisedTypedMaskedAndStored_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("inBox");  // what the filter let through
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("shown");  // under the mask
        QTest::newRow("CPF with its signs") << "111.444.777-35"
                                            << "11144477735"
                                            << "11144477735"
                                            << "F"
                                            << "111.444.777-35";
        QTest::newRow("CNPJ with its signs") << "45.997.418/0001-53"
                                             << "45997418000153"
                                             << "45997418000153"
                                             << "J"
                                             << "45.997.418/0001-53";
        QTest::newRow("other, blanks and signs") << "12 34-5"
                                                 << "12345"
                                                 << "12345"
                                                 << "O"
                                                 << "12345";
        QTest::newRow("alphanumeric CNPJ in small letters") << "ab.12c.d34/ef56-02"
                                                            << "AB12CD34EF5602"
                                                            << "AB12CD34EF5602"
                                                            << "J"
                                                            << "AB.12C.D34/EF56-02";
    }
    void normalisedTypedMaskedAndStored()
    {
        QFETCH(QString, typed);
        QFETCH(QString, inBox);
        QFETCH(QString, number);
        QFETCH(QString, type);
        QFETCH(QString, shown);
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        QVERIFY(ClientTabStage::focus(f->dbeInscricao));
        QTest::keyClicks(f->dbeInscricao, typed);
        QCOMPARE(f->dbeInscricao->Text(), inBox);
        QTest::keyClick(f->dbeInscricao, Qt::Key_Tab);
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsEndeNovoClieNRINSJURORCA->AsString(), number);
        QCOMPARE(f->cdsEndeNovoClieIDTPINJUORCA->AsString(), type);
        QCOMPARE(f->dbeInscricao->Text(), number);
        QCOMPARE(f->dbeInscricao->DisplayText(), shown);
        QVERIFY(!f->dbeInscricao->hasFocus());

        // Entering again removes the mask; leaving again gives the same number, type and mask.
        QVERIFY(ClientTabStage::focus(f->dbeInscricao));
        QVERIFY(f->dbeInscricao->EditMask().isEmpty());
        QCOMPARE(f->dbeInscricao->DisplayText(), number);
        QTest::keyClick(f->dbeInscricao, Qt::Key_Tab);
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsEndeNovoClieNRINSJURORCA->AsString(), number);
        QCOMPARE(f->dbeInscricao->DisplayText(), shown);
    }

    // Registered under the same type to another client: refused, with the number already
    // normalised in the box and the record, the focus back in the box and the client tab in
    // front. (The budget's own client, the inscription its record was loaded with, is not.)
    void registeredInscriptionRefused_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("type");
        QTest::newRow("CPF") << "529.982.247-25"
                             << "52998224725"
                             << "F";
        QTest::newRow("CNPJ") << "11222333000181"
                              << "11222333000181"
                              << "J";
        QTest::newRow("alphanumeric CNPJ") << "12abc34501de35"
                                           << "12ABC34501DE35"
                                           << "J";
    }
    void registeredInscriptionRefused()
    {
        QFETCH(QString, typed);
        QFETCH(QString, number);
        QFETCH(QString, type);
        TfrmEndeNovoClie* f = ClientTabStage::open(semInscricao);
        QVERIFY(f);
        ClientTabStage::typeAndLeave(f->dbeInscricao, typed);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Inscrição já cadastrada.")});
        QCOMPARE(f->dbeInscricao->Text(), number);
        QCOMPARE(f->cdsEndeNovoClieNRINSJURORCA->AsString(), number);
        QCOMPARE(f->cdsEndeNovoClieIDTPINJUORCA->AsString(), type);
        QTRY_VERIFY(f->dbeInscricao->hasFocus());
    }

    // The number-and-type test at confirmation from the interlocutor tab brings the client tab
    // to the front with the focus in the box.
    void refusalFromTheInterlocutorTabBringsTheClientTabToTheFront()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semInscricao);
        QVERIFY(f);
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);
        f->dbeInscricao->setText(QStringLiteral("52998224725"));
        QVERIFY(ClientTabStage::refuses(f, "Vd_Inscricao"));
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Inscrição já cadastrada.")});
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
        QTRY_VERIFY(f->dbeInscricao->hasFocus());
    }

    // "O900001" is a registered client code. Type "O" skips the number-and-type test; the
    // client-code test runs only for a new address record with the client tab in front.
    void otherTypeRefusedOnlyByTheClientCode_data()
    {
        QTest::addColumn<QString>("budget");
        QTest::addColumn<bool>("interlocutorTabInFront");
        QTest::addColumn<bool>("refused");
        QTest::newRow("address record exists") << comEndereco << false << false;
        QTest::newRow("new address record") << semEndereco << false << true;
        QTest::newRow("new address record, interlocutor tab in front") << semEndereco << true << false;
    }
    void otherTypeRefusedOnlyByTheClientCode()
    {
        QFETCH(QString, budget);
        QFETCH(bool, interlocutorTabInFront);
        QFETCH(bool, refused);
        TfrmEndeNovoClie* f = ClientTabStage::open(budget);
        QVERIFY(f);
        if (interlocutorTabInFront) {
            f->tshInterlocutor->setEnabled(true);
            f->pgcPadrao->SetActivePage(f->tshInterlocutor);
            QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);
        }
        f->dbeInscricao->setText(QStringLiteral("900001"));
        QCOMPARE(ClientTabStage::refuses(f, "Vd_Inscricao"), refused);
        QCOMPARE(presenter_.errors, refused ? QStringList{QStringLiteral("Inscrição já cadastrada.")} : QStringList());
        QCOMPARE(f->cdsEndeNovoClieIDTPINJUORCA->AsString(), QStringLiteral("O"));
        QCOMPARE(f->cdsEndeNovoClieNRINSJURORCA->AsString(), QStringLiteral("900001"));
        QCOMPARE(f->cdsEndeNovoClie->State(), budget == semEndereco ? dsInsert : dsEdit);
    }

    void wrongCheckDigitOfAnAlphanumericCnpjRefused()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        ClientTabStage::typeAndLeave(f->dbeInscricao, QStringLiteral("AB12CD34EF5603"));
        QCOMPARE(presenter_.errors.size(), 1);
        QCOMPARE(presenter_.errors.first(), f->msgPadrao->Msg(QStringLiteral("Insc_inv")));
        QVERIFY(presenter_.errors.first().startsWith(QStringLiteral("Inscrição inválida")));
        QCOMPARE(f->dbeInscricao->Text(), QStringLiteral("AB12CD34EF5603"));
        QTRY_VERIFY(f->dbeInscricao->hasFocus());
        // Nothing was stored: the record set is as the load left it.
        QCOMPARE(f->cdsEndeNovoClie->State(), dsBrowse);
        QCOMPARE(f->cdsEndeNovoClie->RecordCount(), 0);
    }

    void emptyInscriptionReportedOnlyAtConfirmation()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        ClientTabStage::typeAndLeave(f->dbeInscricao, QString());
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsEndeNovoClie->State(), dsBrowse);
        QVERIFY(ClientTabStage::refuses(f, "Vd_Inscricao"));
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Inscrição deve ser informada.")});
        QVERIFY(!ClientTabStage::refuses(f, "Vd_Inscricao", false));
    }

    void keyFilter()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        QVERIFY(ClientTabStage::focus(f->dbeInscricao));
        QTest::keyClicks(f->dbeInscricao, QStringLiteral("1(2) 3.4/5-,;"));
        QCOMPARE(f->dbeInscricao->Text(), QStringLiteral("12345"));
        QTest::keyClick(f->dbeInscricao, Qt::Key_Backspace);
        QCOMPARE(f->dbeInscricao->Text(), QStringLiteral("1234"));
        QGuiApplication::clipboard()->setText(QStringLiteral("999"));
        QTest::keyClick(f->dbeInscricao, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f->dbeInscricao->Text(), QStringLiteral("1234"));
        QTest::keyClicks(f->dbeInscricao, QStringLiteral("56789012345678901234"));
        QCOMPARE(f->dbeInscricao->Text(), QStringLiteral("12345678901234567890"));  // at most 20
        // Pasted or dropped, only what typing lets in goes in.
        QCOMPARE(ClientTabStage::pasteEveryWay(f->dbeInscricao, QStringLiteral("111.444.777-35 ?")),
                 QStringList(3, QStringLiteral("11144477735")));
    }

    // The limit of 20 holds at every entry, after the box's mask came and went.
    void atMostTwentyAtEveryEntry()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        ClientTabStage::typeAndLeave(f->dbeInscricao, QStringLiteral("11144477735"));
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->dbeInscricao->DisplayText(), QStringLiteral("111.444.777-35"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTRY_VERIFY(f->dbeInscricao->hasFocus());
        QVERIFY(f->dbeInscricao->EditMask().isEmpty());
        QTest::keyClick(f->dbeInscricao, Qt::Key_End);
        QTest::keyClicks(f->dbeInscricao, QString(25, u'9'));
        QCOMPARE(f->dbeInscricao->Text(), QStringLiteral("11144477735999999999"));
        QCOMPARE(f->dbeInscricao->MaxLength(), 20);
    }

private:
    RecordingPresenter presenter_;
    ClientTabStage stage_;
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestInscription)

#include "test_inscription.moc"
