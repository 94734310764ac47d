// Storing an interlocutor: the checks of the store in their order, and the detail boxes
// filled at every scroll and written back into the record.

#include "InterlocutorTabTest.h"

using namespace kit;

// The storing tests type into a box below the grid, which puts the record into edit mode unless it
// is already a new one, and then click or enter the grid, which makes the form check and post it.
// A refused store leaves the dataset in dsEdit or dsInsert, with one message in presenter_ and the
// focus on the control at fault. An accepted one moves on to the clicked row, so the tests call
// First() to read the stored record back. Rows changed through SQL are changed before openTab(),
// so that the tab loads the new values.
class TestStoring : public InterlocutorTabTest {
    Q_OBJECT

private slots:
    // The new row lacks both name and level, so the message that comes first tells the order of
    // the checks. Each attempt gives exactly one message: the store stops at the first check that
    // fails, and the level is reached only once the name is there.
    void nameBeforeLevel()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        clickCell(f, 1, 0);
        QTest::keyClick(f->dbgInter, Qt::Key_Insert);
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        typeInto(f->edtFax, QStringLiteral("(11) 5555-0000"));
        // The click aims at column 1 of another row, yet the refusal keeps the new record and
        // selects the name column instead.
        clickCell(f, 0, 1);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Nome do interlocutor deve ser informado.")});
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        QCOMPARE(focusName(), QStringLiteral("dbgInter"));
        QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("NMINTECLIEOREV"));
        QCOMPARE(f->edtFax->Text(), QStringLiteral("(11) 5555-0000"));  // the entries stay

        // Without this the next comparison would still find the name message in the list.
        presenter_.clear();
        typeInCell(f, QStringLiteral("Carla Mendes"));
        QCOMPARE(f->cdsInteclieOrevFields.NMINTECLIEOREV->AsString(), QStringLiteral("Carla Mendes"));
        // The focus has to be outside the grid first, since setFocus() on a widget that already
        // has it enters nothing and would start no store.
        f->edtFax->setFocus();
        f->dbgInter->setFocus();  // entering the grid stores again
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Nível do interlocutor deve ser informado.")});
        QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("IDTPINTECLOREV"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
    }

    // An empty message means that the store must succeed; an invalid QDate then stands for a field
    // left null. The dates near the limit are computed from the current day, so the rows hold
    // whenever the test runs.
    void birthDate_data()
    {
        QTest::addColumn<QString>("typed");  // digits typed into the masked box
        QTest::addColumn<QString>("message");
        QTest::addColumn<QDate>("stored");
        const QDate today = QDate::currentDate();
        const QString ddMMyyyy = QStringLiteral("ddMMyyyy");
        // The limit itself is refused: a birth date has to be earlier than today, so yesterday is
        // the latest one accepted.
        QTest::newRow("today") << today.toString(ddMMyyyy) << "Data de nascimento deve ser menor que a data atual."
                               << QDate();
        QTest::newRow("tomorrow") << today.addDays(1).toString(ddMMyyyy)
                                  << "Data de nascimento deve ser menor que a data atual." << QDate();
        QTest::newRow("yesterday") << today.addDays(-1).toString(ddMMyyyy) << "" << today.addDays(-1);
        QTest::newRow("none") << ""
                              << "" << QDate();
        // Day and month without a year: the box is neither empty, which is accepted as no date,
        // nor a date.
        QTest::newRow("typed in part") << "1503"
                                       << "Data de nascimento inválida." << QDate();
        // All eight digits are there, but they spell 31 February 2000.
        QTest::newRow("no such day") << "31022000"
                                     << "Data de nascimento inválida." << QDate();
    }
    void birthDate()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QDate, stored);
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        f->depData->setFocus();
        f->depData->selectAll();
        QTest::keyClick(f->depData, Qt::Key_Delete);
        QTest::keyClicks(f->depData, typed);
        // This holds for the row that types nothing too: deleting the loaded date is already an
        // edit.
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        clickCell(f, 1, 0);
        if (message.isEmpty()) {
            QCOMPARE(presenter_.errors, QStringList());
            f->cdsInteclieOrev->First();
            // For the row "none" stored is invalid, so IsNull() must be true: emptying the box
            // clears the date in the record.
            QCOMPARE(f->cdsInteclieOrevFields.DTNASCINCLOREV->IsNull(), !stored.isValid());
            if (stored.isValid())
                QCOMPARE(f->cdsInteclieOrevFields.DTNASCINCLOREV->AsDateTime().date(), stored);
        } else {
            QCOMPARE(presenter_.errors, QStringList{message});
            QCOMPARE(focusName(), QStringLiteral("depData"));
            QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
            // The refused entry has not reached the field, which still has the date it was loaded
            // with.
            QCOMPARE(f->cdsInteclieOrevFields.DTNASCINCLOREV->AsDateTime().date(), QDate(1990, 4, 12));
        }
    }

    void addressType_data()
    {
        // These are SQL literals with their own quotes, so that NULL can go into the statement
        // unquoted.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("storedBack");
        QTest::newRow("C") << "'C'" << 1 << "C";
        QTest::newRow("R") << "'R'" << 2 << "R";
        QTest::newRow("other letter") << "'X'" << 2 << "R";
        // A missing type selects entry 0, yet storing the record writes 'R', so it comes back as
        // entry 2.
        QTest::newRow("empty") << "NULL" << 0 << "R";
    }
    void addressType()
    {
        QFETCH(QString, stored);
        QFETCH(int, index);
        QFETCH(QString, storedBack);
        sql(QStringLiteral("UPDATE INTECLIEOREV SET IDENDEINCLOREV = %1 WHERE NRORCAEVENTO = '0000012345' "
                           "AND CDINTECLIEOREV = '01'")
                .arg(stored));
        auto restore = qScopeGuard([&] {
            sql("UPDATE INTECLIEOREV SET IDENDEINCLOREV = 'R' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = "
                "'01'");
        });
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        QCOMPARE(f->cbbTipo->ItemIndex(), index);
        QCOMPARE(f->cbbTipo->count(), 3);
        QCOMPARE(f->cbbTipo->itemText(1), QStringLiteral("Comercial"));
        QCOMPARE(f->cbbTipo->itemText(2), QStringLiteral("Residencial"));
        QVERIFY(!f->cbbTipo->isEditable());
        // The type box is left alone and another box starts the edit, so a changed letter can only
        // come from the store writing the type back: 'X' is shown as entry 2 and returns as 'R'.
        typeInto(f->edtCel, QStringLiteral("9"));
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList());
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.IDENDEINCLOREV->AsString(), storedBack);
        QCOMPARE(f->cbbTipo->ItemIndex(), storedBack == u"C" ? 1 : 2);
    }

    void faxCutToItsWidth()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        const QString thirty = QStringLiteral("123456789012345678901234567890");
        typeInto(f->edtFax, thirty);
        QCOMPARE(f->edtFax->Text(), thirty);  // the box itself has no limit
        clickCell(f, 1, 0);
        f->cdsInteclieOrev->First();
        // The cut happens on the way into the record and raises no refusal: of the 30 digits the
        // field keeps the first 25, ending in 12345.
        QCOMPARE(f->cdsInteclieOrevFields.NRFAXINCLOREV->AsString(), thirty.left(25));
    }

    // Every detail control shows its field of the row the grid moves to, and filling them never
    // puts the record into edit mode.
    void fillingFollowsTheRowAndNeverEdits()
    {
        // The second row has nothing in these five fields, so a box that kept the first row's text
        // after a scroll would fail the comparison.
        sql("UPDATE INTECLIEOREV SET NRRAM2INCLOREV = '55', NRTEL2INCLOREV = '(19) 2222-0000', "
            "NRFAXINCLOREV = '(19) 3333-0000', NRCELULINCLOREV = '(19) 99999-0000', NRTELREINCLOREV = '(19) 4444-0000' "
            "WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        struct Expected {
            TEdit* box;
            QString first;
            QString second;
        };
        const Expected expected[] = {
            {f->edtRamal1, "1932517788", "1130512020"},
            {f->edtCodRamal1, "", "7"},
            {f->edtRamal2, "(19) 2222-0000", ""},
            {f->edtCodRamal2, "55", ""},
            {f->edtFax, "(19) 3333-0000", ""},
            {f->edtCel, "(19) 99999-0000", ""},
            {f->edtRes, "(19) 4444-0000", ""},
            {f->edtEnd, "Av. Norte-Sul, 200", ""},
            {f->edtBairro, "Cambuí", ""},
            {f->edtCep, "13025320", ""},
            {f->edtPais, "0055", "0055"},
            {f->edtEst, "SP", "SP"},
            {f->edtMun, "0002", "0001"},
            {f->edtMail, "joao.souza@example.com.br", ""},
            {f->edtMostraPais, "Brasil", "Brasil"},
            {f->edtMostraMun, "Campinas", "São Paulo"},
        };
        // The first pass checks row 0 as loaded and reaches row 1 by a click; the second goes back
        // with Up and down again with Down. Mouse and keyboard moves are both covered, and so is
        // the return to a row already shown.
        for (int pass = 0; pass < 2; ++pass) {
            for (const int row : {0, 1}) {
                if (pass == 0 && row == 0) {
                    // as loaded
                } else if (pass == 0) {
                    clickCell(f, 1, 0);
                } else {
                    QTest::keyClick(f->dbgInter, row == 0 ? Qt::Key_Up : Qt::Key_Down);
                }
                // Grid rows count from 0, RecNo() from 1.
                QCOMPARE(f->cdsInteclieOrev->RecNo(), row + 1);
                QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
                for (const Expected& e : expected)
                    QCOMPARE(e.box->Text(), row == 0 ? e.first : e.second);
                // The second row has no birth date, so the box must be emptied and not keep
                // 12/04/1990.
                QCOMPARE(f->depData->Text(), row == 0 ? QStringLiteral("12/04/1990") : QString());
                QCOMPARE(f->cbbTipo->ItemIndex(), row == 0 ? 2 : 1);
            }
        }
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 0);
        QVERIFY(!f->boCarregaInter);
        QVERIFY(presenter_.errors.isEmpty());
    }

    // What is typed below the grid reaches the record when the grid is clicked, before the grid
    // reacts to the click, with every check of the store.
    void detailsStoredByClickingTheGrid()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        typeInto(f->edtFax, QStringLiteral("(19) 3251-0000"));
        typeInto(f->edtPais, QStringLiteral("55"));  // brought to width 4 by the store's check
        // Typing a new code clears the country name at once; it returns only when the code has
        // been checked.
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        // ChangeCount() counts posted records, so an edit in progress leaves it at 0.
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 0);
        f->edtFax->setFocus();  // leaving the country box checks it
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0055"));
        QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Brasil"));
        clickCell(f, 1, 1);
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 2);
        // The store did not swallow the click: both its row and its column were taken.
        QCOMPARE(f->dbgInter->currentIndex().column(), 1);
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.NRFAXINCLOREV->AsString(), QStringLiteral("(19) 3251-0000"));
        QCOMPARE(f->cdsInteclieOrevFields.CDPAIS->AsString(), QStringLiteral("0055"));
        // State, municipality and sequence code were not typed, and must come through the store
        // unchanged.
        QCOMPARE(f->cdsInteclieOrevFields.SGESTADO->AsString(), QStringLiteral("SP"));
        QCOMPARE(f->cdsInteclieOrevFields.CDMUNICIPIO->AsString(), QStringLiteral("0002"));
        QCOMPARE(f->cdsInteclieOrevFields.NMMUNICIPIO->AsString(), QStringLiteral("Campinas"));
        QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(), QStringLiteral("01"));
        // Two boxes were changed, but one record was posted, which counts as one change.
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 1);
    }

    // The unknown country comes from the database and its box is never entered, so no check on
    // leaving that box can find it. Only the store's own check does, after an edit to the fax
    // alone.
    void missingCountryFoundWhileStoring()
    {
        sql("UPDATE INTECLIEOREV SET CDPAIS = '0099' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        auto restore = qScopeGuard([&] {
            sql("UPDATE INTECLIEOREV SET CDPAIS = '0055' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        });
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0099"));
        typeInto(f->edtFax, QStringLiteral("1"));
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("País não cadastrado.")});
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 1);
        // The focus goes to the box at fault, although the operator typed in the fax box and
        // clicked the grid.
        QCOMPARE(focusName(), QStringLiteral("edtPais"));
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 0);
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestStoring)
#include "test_storing.moc"
