// The level column: the five words shown for their codes, chosen from the pick list and
// stored as the code, nothing typed there taken.

#include "InterlocutorTabTest.h"

using namespace kit;

// Opens the tab on one budget and reads the level at column 2 of the grid's first row, comparing
// the word in the cell with the code held by the dataset field behind it. The table-driven test
// plants a code through SQL before the tab opens, because the rows are loaded then. The other two
// start from the row's 'O' and go the opposite way, from the operator's input to the field.
class TestLevelWords : public InterlocutorTabTest {
    Q_OBJECT

private slots:
    void levelShownAsWord_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("G") << "G"
                           << "Gerente";
        QTest::newRow("P") << "P"
                           << "Presidente";
        QTest::newRow("D") << "D"
                           << "Diretor";
        QTest::newRow("F") << "F"
                           << "Funcionário";
        QTest::newRow("O") << "O"
                           << "Outros";
        // The code is matched with its case: 'G' gives Gerente, while 'g' gives nothing.
        QTest::newRow("lower-case g") << "g"
                                      << "";
        QTest::newRow("unknown X") << "X"
                                   << "";
    }
    // A stored code that is none of the five capitals shows an empty cell, yet the interlocutor
    // is stored without a level message.
    void levelShownAsWord()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        sql(QStringLiteral("UPDATE INTECLIEOREV SET IDTPINTECLOREV = '%1' WHERE NRORCAEVENTO = '0000012345' "
                           "AND CDINTECLIEOREV = '01'")
                .arg(stored));
        // The guard runs even when a failing QCOMPARE returns early; the tests below open the same
        // row and expect 'Outros' in it.
        auto restore = qScopeGuard([&] {
            sql("UPDATE INTECLIEOREV SET IDTPINTECLOREV = 'O' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = "
                "'01'");
        });
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        QCOMPARE(cell(f, 0, 2), shown);
        QCOMPARE(f->dbgInter->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Nível"));

        // An edit in another box makes the click on the second row store the first. ChangeCount 1
        // shows that the record was posted even when its level cell is empty.
        typeInto(f->edtFax, QStringLiteral("1"));
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 1);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 2);  // the click went on to the grid
    }

    void choosingFuncionarioStoresF()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        QCOMPARE(f->dbgInter->PickList(QStringLiteral("IDTPINTECLOREV")),
                 (QStringList{"Diretor", "Funcionário", "Gerente", "Presidente", "Outros"}));
        QCOMPARE(cell(f, 0, 2), QStringLiteral("Outros"));
        clickCell(f, 0, 2);
        QTest::keyClick(f->dbgInter, Qt::Key_F2);
        auto* combo = f->dbgInter->viewport()->findChild<QComboBox*>();
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("Outros"));
        combo->setCurrentIndex(combo->findText(QStringLiteral("Funcionário")));
        // setCurrentIndex() called from code does not emit activated(), which Qt keeps for a
        // user's choice, so the test emits it.
        emit combo->activated(combo->currentIndex());  // the operator's choice in the open list
        // The field already holds the code, not the word, before Post().
        QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->AsString(), QStringLiteral("F"));
        f->cdsInteclieOrev->Post();
        QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->AsString(), QStringLiteral("F"));
        QCOMPARE(cell(f, 0, 2), QStringLiteral("Funcionário"));
        QVERIFY(presenter_.errors.isEmpty());
    }

    void typingInTheLevelColumnChangesNothing()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        clickCell(f, 0, 2);
        // G and F are themselves valid codes, so a column that took keystrokes would lose its 'O'
        // or at least leave dsBrowse.
        QTest::keyClicks(f->dbgInter, QStringLiteral("GFfunc"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->AsString(), QStringLiteral("O"));
        QCOMPARE(cell(f, 0, 2), QStringLiteral("Outros"));
        // Typing in another column still edits it.
        clickCell(f, 0, 1);
        typeInCell(f, QStringLiteral("Padrinho"));
        QCOMPARE(f->cdsInteclieOrevFields.DSCARGINCLOREV->AsString(), QStringLiteral("Padrinho"));
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestLevelWords)
#include "test_level_words.moc"
