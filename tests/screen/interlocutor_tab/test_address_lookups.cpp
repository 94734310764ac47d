// The interlocutor's country, state and municipality: checked on leaving their boxes and when
// stored, chosen from their lookup lists, and what a code change clears.

#include "InterlocutorTabTest.h"

using namespace kit;

// Drives the country, state and municipality boxes of the interlocutor tab with keys and lookup
// buttons. Each test opens the tab with openTab, changes or leaves a box, then compares three
// things: the text in the boxes, the fields and state of cdsInteclieOrev, and the messages the
// presenter recorded. The server and its SQLite file serve the whole program, while the screen is
// closed and the messages are cleared after each test or data row, so a message list can be
// compared whole.
class TestAddressLookups : public InterlocutorTabTest {
    Q_OBJECT

private slots:
    // An empty message means that leaving the box is accepted and the focus moves on. Of the three
    // unknown codes, only the state is refused while the record is merely browsed.
    void leavingACodeBoxOfABrowsedInterlocutor_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("message");
        QTest::newRow("edtPais") << "edtPais"
                                 << "";
        QTest::newRow("edtEst") << "edtEst"
                                << "Estado não cadastrado.";
        QTest::newRow("edtMun") << "edtMun"
                                << "";
    }
    void leavingACodeBoxOfABrowsedInterlocutor()
    {
        QFETCH(QString, box);
        QFETCH(QString, message);
        // Written straight into the server's file before the screen opens, so the codes arrive
        // with the load and the dataset stays in browse state. Typing them would start an edit,
        // which is the other test's case.
        sql("UPDATE INTECLIEOREV SET CDPAIS = '0099', SGESTADO = 'ZZ', CDMUNICIPIO = '9' "
            "WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        // The guard also runs when a failed check returns early. Without it the unknown codes
        // would stay in the shared file, and later tests that expect SP and 0002 would fail.
        auto restore = qScopeGuard([&] {
            sql("UPDATE INTECLIEOREV SET CDPAIS = '0055', SGESTADO = 'SP', CDMUNICIPIO = '0002' "
                "WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        });
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        auto* edit = f->findChild<TEdit*>(box);
        edit->setFocus();
        // Tab with nothing typed runs the exit check alone.
        QTest::keyClick(edit, Qt::Key_Tab);
        QCOMPARE(presenter_.errors, message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty())
            QCOMPARE(focusName(), box);
        else
            QVERIFY(focusName() != box);
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->edtMun->Text(), QStringLiteral("9"));  // nothing brought to width in browse mode
    }

    // The empty message in the last row selects the accepted branch of the test, where the
    // municipality's name is compared instead of the focus.
    void unknownCodeRefusedOnLeaving_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");  // the box's text after the check
        QTest::addColumn<QString>("message");
        QTest::newRow("country") << "edtPais"
                                 << "9"
                                 << "0009"
                                 << "País não cadastrado.";
        QTest::newRow("state") << "edtEst"
                               << "XX"
                               << "XX"
                               << "Estado não cadastrado.";
        QTest::newRow("municipality") << "edtMun"
                                      << "9"
                                      << "0009"
                                      << "Município não cadastrado.";
        QTest::newRow("known municipality") << "edtMun"
                                            << "3"
                                            << "0003"
                                            << "";
    }
    void unknownCodeRefusedOnLeaving()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        auto* edit = f->findChild<TEdit*>(box);
        typeInto(edit, typed);
        // Typing alone has already put the record into edit, before the box is left. This is what
        // separates the case from browsing, where a 9 in the municipality box stays 9.
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QTest::keyClick(edit, Qt::Key_Tab);
        // The code is brought to width even when it is then refused: 9 becomes 0009 in the country
        // box and the error follows. The state's XX stays as typed.
        QCOMPARE(edit->Text(), shown);
        QCOMPARE(presenter_.errors, message.isEmpty() ? QStringList() : QStringList{message});
        if (message.isEmpty()) {
            // The name must reach both the display box and the record's own field; the two are
            // filled separately and can differ, as the country change shows.
            QCOMPARE(f->edtMostraMun->Text(), QStringLiteral("Santos"));
            QCOMPARE(f->cdsInteclieOrevFields.NMMUNICIPIO->AsString(), QStringLiteral("Santos"));
        } else {
            QCOMPARE(focusName(), box);
        }
    }

    void countryChosenFromTheList()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        QCOMPARE(chooseFromList(f->BtnPais, QStringLiteral("0351")), QStringLiteral("País"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0351"));
        QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Portugal"));
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Portugal"));
        // Choosing another country leaves the state code in its box, but the municipality's name
        // is emptied.
        QCOMPARE(f->edtEst->Text(), QStringLiteral("SP"));
        QCOMPARE(f->edtMostraMun->Text(), QString());
    }

    void stateLookedUpAsTyped()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        f->edtEst->setFocus();
        f->edtEst->selectAll();
        // The first key replaces the selected text, so the box goes from SP to sp without a
        // separate delete.
        QTest::keyClicks(f->edtEst, QStringLiteral("sp"));
        QCOMPARE(f->edtMun->Text(), QString());  // a new state empties the municipality
        QTest::keyClick(f->edtEst, Qt::Key_Tab);
        // The parameter still holds what the exit check searched for. The lookup neither changes
        // the case nor ignores it: SP is a known state, yet sp is refused.
        QCOMPARE(f->qryEstado->ParamByName(QStringLiteral("P_SGESTADO")).AsString(), QStringLiteral("sp"));
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Estado não cadastrado.")});
        QCOMPARE(focusName(), QStringLiteral("edtEst"));
        QCOMPARE(f->edtEst->Text(), QStringLiteral("sp"));
    }

    // A new country keeps the state and municipality boxes (the store writes them back from
    // there), while its name and the municipality's name are cleared.
    void countryChangeKeepsStateAndMunicipality()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        // typeInto leaves the focus in the box, so the checks up to the Tab key see the state
        // between typing and the exit lookup.
        typeInto(f->edtPais, QStringLiteral("54"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->edtEst->Text(), QStringLiteral("SP"));
        QCOMPARE(f->edtMun->Text(), QStringLiteral("0002"));
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->edtMostraMun->Text(), QString());
        // Boxes and record differ on purpose here: the boxes still show SP and 0002 while the
        // record's two codes are already null.
        QVERIFY(f->cdsInteclieOrevFields.SGESTADO->IsNull());
        QVERIFY(f->cdsInteclieOrevFields.CDMUNICIPIO->IsNull());
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Brasil"));  // until another is found
        // Leaving the box completes the change: 54 becomes 0054, is found, and only then does the
        // record's country name turn from Brasil to Argentina.
        QTest::keyClick(f->edtPais, Qt::Key_Tab);
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0054"));
        QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Argentina"));
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Argentina"));
        // The state is checked against the new country.
        f->edtEst->setFocus();
        // SP was not retyped, yet leaving its box refuses it, because the lookup now runs under
        // country 0054.
        QTest::keyClick(f->edtEst, Qt::Key_Tab);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Estado não cadastrado.")});
    }

    void stateChosenFromTheList()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        QCOMPARE(f->BtnEstado->emptyListText(), QStringLiteral("Não há Estado cadastrado"));
        QCOMPARE(f->BtnPais->emptyListText(), QStringLiteral("Não há País Cadastrado"));
        QCOMPARE(f->BtnMunicipio->emptyListText(), QStringLiteral("Não há Município cadastrado"));
        QCOMPARE(f->BtnEstado->Hint(), QStringLiteral("Pesquisar"));
        QCOMPARE(chooseFromList(f->BtnEstado, QStringLiteral("RJ")), QStringLiteral("Estado"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->edtEst->Text(), QStringLiteral("RJ"));
        // Unlike a new country, a new state empties the municipality's code as well as its name.
        QCOMPARE(f->edtMun->Text(), QString());
        QCOMPARE(f->edtMostraMun->Text(), QString());

        // The list depends on the state chosen just before: 0002 under RJ is Niterói, though the
        // same code was in the box under SP.
        QCOMPARE(chooseFromList(f->BtnMunicipio, QStringLiteral("0002")), QStringLiteral("Município"));  // Niterói
        QCOMPARE(f->edtMun->Text(), QStringLiteral("0002"));
        QCOMPARE(f->edtMostraMun->Text(), QStringLiteral("Niterói"));
        QCOMPARE(f->cdsInteclieOrevFields.NMMUNICIPIO->AsString(), QStringLiteral("Niterói"));
    }

    void emptyStateListWithoutACountry()
    {
        TfrmEndeNovoClie* f = openTab(comEndereco);
        QVERIFY(f);
        typeInto(f->edtPais, QString());
        // The name display empties at once; the record's name stays until another country is found.
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Brasil"));
        // A plain click is used because no list opens to choose from; the button's empty-list text
        // arrives as an information, not an error.
        QTest::mouseClick(f->BtnEstado, Qt::LeftButton);
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Não há Estado cadastrado")});
        // Empty codes are accepted when storing.
        typeInto(f->edtEst, QString());
        // Clicking another row leaves the edited record and so stores it, which is when its codes
        // are checked.
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList());
        // Back to the edited record, since the click made the second row current. The emptied
        // codes must read as null.
        f->cdsInteclieOrev->First();
        QVERIFY(f->cdsInteclieOrevFields.CDPAIS->IsNull());
        QVERIFY(f->cdsInteclieOrevFields.SGESTADO->IsNull());
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestAddressLookups)
#include "test_address_lookups.moc"
