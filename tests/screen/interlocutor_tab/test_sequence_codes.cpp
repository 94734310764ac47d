// The interlocutor's sequence code: its position in the list, never a code another row holds.

#include "InterlocutorTabTest.h"

using namespace kit;

class TestSequenceCodes : public InterlocutorTabTest {
    Q_OBJECT

private slots:
    void newInterlocutorsTakeTheirPosition()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        for (int n = 3; n <= 10; ++n) {
            appendInterlocutor(f, QStringLiteral("Pessoa %1").arg(n));
            QCOMPARE(presenter_.errors, QStringList());
            QCOMPARE(f->cdsInteclieOrev->RecNo(), n);
            QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(),
                     QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')));
        }
        f->cdsInteclieOrev->setRecNo(3);
        QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(), QStringLiteral("03"));
    }

    // A row inserted before others would take by its position a code another row still holds:
    // it gets one past the highest code of the list instead, and no two rows share a code.
    void insertedRowNeverTakesACodeInUse_data()
    {
        QTest::addColumn<bool>("deleteFirst");
        QTest::addColumn<QString>("code");
        QTest::newRow("before the first, code 01 in use") << false << "03";
        QTest::newRow("before the first after it was deleted") << true << "01";
    }
    void insertedRowNeverTakesACodeInUse()
    {
        QFETCH(bool, deleteFirst);
        QFETCH(QString, code);
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        clickCell(f, 0, 0);
        if (deleteFirst) {
            QTest::keyClick(f->dbgInter, Qt::Key_Delete, Qt::ControlModifier);
            QCOMPARE(f->cdsInteclieOrev->RecordCount(), 1);
        }
        QTest::keyClick(f->dbgInter, Qt::Key_Insert);
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 1);  // the position it takes once stored
        fillNewRow(f, QStringLiteral("Nova Pessoa"));
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 1);
        QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(), code);
        QSet<QString> codes;
        for (int row = 0; row < f->cdsInteclieOrev->DisplayRowCount(); ++row)
            codes.insert(f->cdsInteclieOrev->textAt(row, *f->cdsInteclieOrevFields.CDINTECLIEOREV, false));
        QCOMPARE(codes.size(), f->cdsInteclieOrev->RecordCount());
    }

    // Rows inserted before the first one after the other: each gets one past the highest code
    // as the list stands at that moment, the codes of the rows stored just before and the rows
    // deleted meanwhile included.
    void repeatedInsertsFollowTheHighestCodeAsItStands()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        auto insertFirst = [&](const QString& name) {
            clickCell(f, 0, 0);
            QTest::keyClick(f->dbgInter, Qt::Key_Insert);
            fillNewRow(f, name);
            return presenter_.errors.isEmpty() ? f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString()
                                               : presenter_.errors.join(u'|');
        };
        QCOMPARE(insertFirst(QStringLiteral("Pessoa A")), QStringLiteral("03"));  // 01 and 02 in use
        QCOMPARE(insertFirst(QStringLiteral("Pessoa B")), QStringLiteral("04"));  // 01 in use, 03 the highest
        clickCell(f, 0, 0);
        QTest::keyClick(f->dbgInter, Qt::Key_Delete, Qt::ControlModifier);  // the row holding 04
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 3);
        QCOMPARE(insertFirst(QStringLiteral("Pessoa C")), QStringLiteral("04"));  // 03 the highest again
        // A row stored where it stands gives its own code up: the first row, holding the highest
        // code 04, would take 01 by its position, which the third holds; one past 03 is its 04.
        clickCell(f, 0, 0);
        typeInto(f->edtFax, QStringLiteral("2125550000"));
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList());
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.NRFAXINCLOREV->AsString(), QStringLiteral("2125550000"));
        QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(), QStringLiteral("04"));
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 4);
        QCOMPARE(insertFirst(QStringLiteral("Pessoa D")), QStringLiteral("05"));  // 01 in use, 04 the highest
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestSequenceCodes)
#include "test_sequence_codes.moc"
