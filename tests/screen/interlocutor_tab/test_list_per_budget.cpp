// The list belongs to the budget on screen, and in dialog mode the grid stays on the form's
// own list.

#include "InterlocutorTabTest.h"

using namespace kit;

class TestListPerBudget : public InterlocutorTabTest {
    Q_OBJECT

private slots:
    // A budget without interlocutors shows none of the budget loaded before it; the first edit
    // begins its first interlocutor and keeps what was typed.
    void firstInterlocutorOfAnEmptyList()
    {
        sql("DELETE FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012348'");
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        QCOMPARE(f->edtEnd->Text(), QStringLiteral("Av. Norte-Sul, 200"));
        activateOtherWindow();
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), semInscricao, QStringLiteral("01"), true, nullptr,
                         nullptr);
        activateScreen();
        QTRY_COMPARE(f->stNrOrcaEvento, semInscricao);
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 0);
        QCOMPARE(f->edtEnd->Text(), QString());
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->depData->Text(), QString());
        QCOMPARE(f->cbbTipo->ItemIndex(), 0);
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        typeInto(f->edtEnd, QStringLiteral("Rua Um"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        QCOMPARE(f->edtEnd->Text(), QStringLiteral("Rua Um"));
    }

    // In dialog mode the grid stays on the form's own list: a store there leaves the host's
    // interlocutors alone until the confirmation copies them.
    void dialogModeStoresIntoTheFormsOwnList()
    {
        TClientDataSet hostEndereco;
        TClientDataSet hostInterlocutores;
        TDataSource dtsEndereco{&hostEndereco};
        TDataSource dtsInterlocutores{&hostInterlocutores};
        hostEndereco.setFieldDefs(klv::data::layouts::endeNovoClie());
        hostEndereco.CreateDataSet();
        hostInterlocutores.setFieldDefs(klv::data::layouts::inteclieOrev());
        hostInterlocutores.CreateDataSet();
        bool ran = false;
        QTimer::singleShot(0, [&] {
            TfrmEndeNovoClie* f = frmEndeNovoClie;
            auto close = qScopeGuard([&] {
                if (f)
                    f->Close();
            });
            QVERIFY(f && f->dtsInteclieOrev == &dtsInterlocutores);
            QVERIFY(QTest::qWaitFor([&] { return f->cdsInteclieOrev->RecordCount() == 2; }));
            f->pgcPadrao->SetActivePage(f->tshInterlocutor);
            f->dbgInter->setFocus();
            typeInto(f->edtFax, QStringLiteral("(19) 3251-0000"));
            clickCell(f, 1, 0);
            QCOMPARE(presenter_.errors, QStringList());
            QCOMPARE(f->cdsInteclieOrev->RecNo(), 2);
            f->cdsInteclieOrev->First();
            QCOMPARE(f->cdsInteclieOrevFields.NRFAXINCLOREV->AsString(), QStringLiteral("(19) 3251-0000"));
            QCOMPARE(hostInterlocutores.RecordCount(), 0);
            QCOMPARE(hostInterlocutores.State(), dsBrowse);
            ran = true;
        });
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comEndereco, QStringLiteral("01"), true,
                         &dtsEndereco, &dtsInterlocutores);
        QVERIFY(ran);
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestListPerBudget)
#include "test_list_per_budget.moc"
