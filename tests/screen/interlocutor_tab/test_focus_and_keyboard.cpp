// Focus and keyboard: entering the tab, and the Tab path through the grid and the detail boxes.

#include "InterlocutorTabTest.h"

using namespace kit;

class TestFocusAndKeyboard : public InterlocutorTabTest {
    Q_OBJECT

private slots:
    void enteringTheTabFocusesTheNameColumn()
    {
        TfrmEndeNovoClie* f = open(comEndereco);
        QVERIFY(f);
        f->dbeEndeClie->setFocus();
        QCOMPARE(focusName(), QStringLiteral("dbeEndeClie"));
        QTabBar* bar = f->pgcPadrao->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);
        QTRY_COMPARE(focusName(), QStringLiteral("dbgInter"));
        QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("NMINTECLIEOREV"));
    }

    // Tab goes through the grid's cells, leaves it at the end of an untouched new row, then
    // through the detail controls in their order; Shift+Tab comes back the same way.
    void keyboardPathThroughTheTab()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        clickCell(f, 1, 0);
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);
        QCOMPARE(f->dbgInter->currentIndex(), f->dbgInter->model()->index(1, 2));
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);  // past the last cell: a new row
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        QCOMPARE(f->dbgInter->currentIndex(), f->dbgInter->model()->index(2, 0));
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("depData"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);  // leaving the grid keeps the new row

        const QStringList order{"depData",   "edtFax",       "edtCel",  "edtRes", "edtRamal1", "edtCodRamal1",
                                "edtRamal2", "edtCodRamal2", "cbbTipo", "edtEnd", "edtBairro", "edtCep",
                                "edtPais",   "edtEst",       "edtMun",  "edtMail"};
        QStringList forward{focusName()};
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            forward << focusName();
        }
        QCOMPARE(forward, order);
        QStringList back{focusName()};
        for (int i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            back << focusName();
        }
        std::reverse(back.begin(), back.end());
        QCOMPARE(back, order);
        QVERIFY(presenter_.errors.isEmpty());
        // Back into the grid: the new row nothing was entered for is dropped without a word.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(focusName(), QStringLiteral("dbgInter"));
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestFocusAndKeyboard)
#include "test_focus_and_keyboard.moc"
