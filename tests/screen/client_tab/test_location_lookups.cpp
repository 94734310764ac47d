// The client's country, state, municipality and neighbourhood boxes typed into and left with
// Tab, their lookup lists and what a change of a code empties, in window and dialog mode.

#include "ClientTabStage.h"

#include "dataset/TDataSource.h"
#include "klv/data/layouts.h"
#include "services/Abort.h"

#include "support/QtTestMain.h"

using namespace Cli_klv40317;
using namespace kit;

namespace {

// Drives the country, state, municipality and neighbourhood boxes of a running form and compares
// box texts, record fields and reported messages with what is expected. Most tests open the form
// through ClientTabStage on a budget with an address (comEndereco) or without one (semEndereco),
// then type a code or pick one from a list; the last test opens it over record sets of its own.
// Data rows name boxes by object name, which this lookup resolves. One recording presenter
// collects the messages of all tests, so it has to be emptied between them for the exact list
// comparisons to hold.
TEdit* box(TfrmEndeNovoClie* f, const QString& name)
{
    // Gives null when no TEdit has that object name, and the callers use the result directly, so a
    // name in a data row must match the form's exactly.
    return f->findChild<TEdit*>(name);
}

// The boxes below the country, all of which a change of the country empties.
const char* const belowCountry[] = {"dbeNmPais",     "dbeEstado",     "dbeCdMuniClie",
                                    "dbeNmMuniClie", "dbeCdBairClie", "dbeBairClie"};

}  // namespace

class TestLocationLookups : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { stage_.start(presenter_); }
    void cleanupTestCase() { stage_.stop(); }
    // Qt Test runs this after every test function and every data row, also when a QVERIFY has
    // returned early, which is why no test closes its own window form at the end.
    void cleanup()
    {
        // Closing comes before clearing, so a message recorded while the form closes is dropped
        // too and cannot reach the next test's comparison.
        closeLiveInstance();
        presenter_.clear();
    }

    // Country and municipality codes are filled with zeros to four characters ("1" becomes
    // "0001"), the neighbourhood's to ten ("3" becomes "0000000003"). The state has no row because
    // it has no name box to compare.
    void typedCodeBroughtToWidthShowsItsName_data()
    {
        QTest::addColumn<QString>("codeBox");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("nameBox");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("country") << "dbePais"
                                 << "1"
                                 << "dbeNmPais"
                                 << "0001"
                                 << "Estados Unidos";
        QTest::newRow("municipality") << "dbeCdMuniClie"
                                      << "2"
                                      << "dbeNmMuniClie"
                                      << "0002"
                                      << "Campinas";
        QTest::newRow("neighbourhood") << "dbeCdBairClie"
                                       << "3"
                                       << "dbeBairClie"
                                       << "0000000003"
                                       << "Pinheiros";
    }
    // The parents of the tested box stay as loaded, so the municipality is looked up under Brasil
    // and SP, and the neighbourhood under São Paulo.
    void typedCodeBroughtToWidthShowsItsName()
    {
        QFETCH(QString, codeBox);
        QFETCH(QString, typed);
        QFETCH(QString, nameBox);
        QFETCH(QString, code);
        QFETCH(QString, name);
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);  // Brasil, SP, São Paulo, Bela Vista
        QVERIFY(f);
        TEdit* codeEdit = box(f, codeBox);
        codeEdit->Clear();
        // Emptying the code must already empty the name; otherwise a name left from the loaded
        // address could pass for the result of the lookup.
        QVERIFY(box(f, nameBox)->Text().isEmpty());
        ClientTabStage::typeAndLeave(codeEdit, typed);
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(codeEdit->Text(), code);
        QCOMPARE(box(f, nameBox)->Text(), name);
        // Focus that has moved on is the sign of acceptance; a refused code takes it back.
        QVERIFY(!codeEdit->hasFocus());
    }

    // A refused code is still brought to width before it is looked up: "77" is shown as "0077" for
    // a country and as "0000000077" for a neighbourhood. "CB" stays as typed.
    void refusedCodeKeepsTheFocus_data()
    {
        QTest::addColumn<QString>("codeBox");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");  // the box's text afterwards
        QTest::addColumn<QString>("message");
        QTest::newRow("country") << "dbePais"
                                 << "77"
                                 << "0077"
                                 << "País não cadastrado.";
        // CB is a state of Argentina only.
        QTest::newRow("state of another country") << "dbeEstado"
                                                  << "CB"
                                                  << "CB"
                                                  << "Estado não cadastrado.";
        QTest::newRow("municipality") << "dbeCdMuniClie"
                                      << "99"
                                      << "0099"
                                      << "Município não cadastrado.";
        QTest::newRow("neighbourhood") << "dbeCdBairClie"
                                       << "77"
                                       << "0000000077"
                                       << "Bairro não cadastrado.";
    }
    void refusedCodeKeepsTheFocus()
    {
        QFETCH(QString, codeBox);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        TEdit* codeEdit = box(f, codeBox);
        codeEdit->Clear();
        ClientTabStage::typeAndLeave(codeEdit, typed);
        // Comparing the whole list also fails if leaving the box reports the same refusal twice.
        QCOMPARE(presenter_.errors, QStringList{message});
        QCOMPARE(codeEdit->Text(), shown);
        // Polled rather than checked once, since the focus may return to the box only when later
        // events have been processed.
        QTRY_VERIFY(codeEdit->hasFocus());
    }

    // The neighbourhood's text is the one the message list holds under the key the check asks
    // for ("Bairro_N_cad"; the list spells it "Bairro_N_Cad").
    void messageComesFromTheList()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        QStringList lines = f->msgPadrao->lines();
        // Works on a local copy of the "key|text" lines and replaces just the neighbourhood's
        // entry; the form sees the change only through setLines below.
        for (QString& line : lines)
            if (line.startsWith(QStringLiteral("Bairro_N_Cad|")))
                line = QStringLiteral("Bairro_N_Cad|Texto da lista");
        f->msgPadrao->setLines(lines);
        f->dbeCdBairClie->Clear();
        ClientTabStage::typeAndLeave(f->dbeCdBairClie, QStringLiteral("88"));
        // A text fixed in the check itself, such as "Bairro não cadastrado.", would fail here.
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Texto da lista")});
    }

    // An empty message marks a box whose check accepts it empty even when coloured as mandatory,
    // which is the neighbourhood's case.
    void emptyBoxAcceptedOnLeavingReportedOnlyWhileMandatory_data()
    {
        QTest::addColumn<QString>("codeBox");
        QTest::addColumn<QByteArray>("validation");
        QTest::addColumn<QString>("message");  // empty: never reported
        QTest::newRow("country") << "dbePais" << QByteArray("Vd_Pais") << "País deve ser informado.";
        QTest::newRow("state") << "dbeEstado" << QByteArray("Vd_Estado") << "Estado deve ser informado.";
        QTest::newRow("municipality") << "dbeCdMuniClie" << QByteArray("Vd_Municipio")
                                      << "Município deve ser informado.";
        QTest::newRow("neighbourhood") << "dbeCdBairClie" << QByteArray("Vd_Bairro") << "";
    }
    // The box's colour decides whether it is mandatory: the same empty box is refused by its check
    // with clInfoBk and accepted with clWindow. Leaving it with Tab reports nothing in either
    // case, as only the check named in the row asks for a value.
    void emptyBoxAcceptedOnLeavingReportedOnlyWhileMandatory()
    {
        QFETCH(QString, codeBox);
        QFETCH(QByteArray, validation);
        QFETCH(QString, message);
        // Points into `validation`, which therefore has to live as long as `check` is used.
        const char* check = validation.constData();
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        TEdit* codeEdit = box(f, codeBox);
        QVERIFY(codeEdit->Text().isEmpty());
        ClientTabStage::typeAndLeave(codeEdit, QString());
        QCOMPARE(presenter_.errors, QStringList());

        codeEdit->setColor(clInfoBk);
        QCOMPARE(ClientTabStage::refuses(f, check), !message.isEmpty());
        QCOMPARE(presenter_.errors, message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty())
            QTRY_VERIFY(codeEdit->hasFocus());

        // Drops the message of the mandatory half, so that the empty list expected below speaks
        // for the optional half alone.
        presenter_.clear();
        codeEdit->setColor(clWindow);
        QVERIFY(!ClientTabStage::refuses(f, check));
        QCOMPARE(presenter_.errors, QStringList());
    }

    // SP exists under Brasil, but with no country given the list has no rows: the button answers
    // with one information message and the box stays empty.
    void stateListWithoutCountryIsEmpty()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        chooseFromList(f->btpEstado, QStringLiteral("SP"));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Não há estado cadastrado para o país informado.")});
        QVERIFY(f->dbeEstado->Text().isEmpty());
    }

    // The state's row leaves the name box and name empty, and the test then skips that comparison.
    void everyListOffersTheRowsUnderItsParents_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("codeBox");
        QTest::addColumn<QString>("nameBox");
        QTest::addColumn<QString>("name");
        QTest::newRow("country") << "btpPaisNorm"
                                 << "0351"
                                 << "dbePais"
                                 << "dbeNmPais"
                                 << "Portugal";
        QTest::newRow("state") << "btpEstado"
                               << "RJ"
                               << "dbeEstado"
                               << ""
                               << "";
        QTest::newRow("municipality") << "btpMunicipiClie"
                                      << "0003"
                                      << "dbeCdMuniClie"
                                      << "dbeNmMuniClie"
                                      << "Santos";
        QTest::newRow("neighbourhood") << "btnBairro"
                                       << "0000000006"
                                       << "dbeCdBairClie"
                                       << "dbeBairClie"
                                       << "Santana";
    }
    // Each row picks something other than the loaded address holds, for example Portugal instead
    // of Brasil or RJ instead of SP, so the compared texts can come only from the choice.
    void everyListOffersTheRowsUnderItsParents()
    {
        QFETCH(QString, button);
        QFETCH(QString, code);
        QFETCH(QString, codeBox);
        QFETCH(QString, nameBox);
        QFETCH(QString, name);
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        chooseFromList(f->findChild<TBtnPesquisa*>(button), code);
        // A list without rows would have left an information message here, as the state's does
        // without a country.
        QCOMPARE(presenter_.infos, QStringList());
        QCOMPARE(box(f, codeBox)->Text(), code);
        if (!nameBox.isEmpty())
            QCOMPARE(box(f, nameBox)->Text(), name);
    }

    // Window mode: typing a country empties the boxes below it, the record only once a list
    // choice has put it into edit mode.
    void countryChangeEmptiesRecordFieldsOnlyInEditMode()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        QCOMPARE(f->cdsEndeNovoClie->State(), dsBrowse);
        // The country typed is the one already loaded. Clearing the box is itself a change, so the
        // boxes below stay empty although the same code comes back.
        f->dbePais->Clear();
        ClientTabStage::typeAndLeave(f->dbePais, QStringLiteral("55"));
        // The country's name is left out because the lookup of 0055 fills it again.
        for (const char* name : belowCountry)
            if (QByteArray(name) != "dbeNmPais")
                QVERIFY2(box(f, QString::fromLatin1(name))->Text().isEmpty(), name);
        // With the set still in dsBrowse the boxes have been emptied on screen only; the record
        // keeps its state and municipality.
        QCOMPARE(f->cdsEndeNovoClieSGESTADO->AsString(), QStringLiteral("SP"));
        QCOMPARE(f->cdsEndeNovoClieCDMUNICIPIO->AsString(), QStringLiteral("0001"));

        // Picks the state the record already holds: its purpose is to bring the set into dsEdit,
        // so that the next change of country reaches the fields.
        chooseFromList(f->btpEstado, QStringLiteral("SP"));
        QCOMPARE(f->cdsEndeNovoClie->State(), dsEdit);
        chooseFromList(f->btpPaisNorm, QStringLiteral("0054"));
        QCOMPARE(f->dbePais->Text(), QStringLiteral("0054"));
        QCOMPARE(f->dbeNmPais->Text(), QStringLiteral("Argentina"));
        QVERIFY(f->dbeEstado->Text().isEmpty());
        // NMPAIS is null while dbeNmPais shows "Argentina": the name on screen comes from the
        // lookup and is not written into the record.
        for (const char* field : {"NMPAIS", "SGESTADO", "CDMUNICIPIO", "NMMUNICIPIO", "CDBAIRRO"})
            QVERIFY2(f->cdsEndeNovoClie->FieldByName(QString::fromLatin1(field)).IsNull(), field);
        // Never emptied by a change: the country code and the neighbourhood's name.
        QCOMPARE(f->cdsEndeNovoClieCDPAIS->AsString(), QStringLiteral("0055"));
        QCOMPARE(f->cdsEndeNovoClieNMBAIRCLIORE->AsString(), QStringLiteral("Bela Vista"));
    }

    void countryChoiceEmptiesEverythingBelow()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        // Makes sure every box holds something first, since finding them empty afterwards would
        // otherwise prove nothing.
        for (const char* name : belowCountry)
            QVERIFY2(!box(f, QString::fromLatin1(name))->Text().isEmpty(), name);
        chooseFromList(f->btpPaisNorm, QStringLiteral("0001"));
        QCOMPARE(f->dbePais->Text(), QStringLiteral("0001"));
        QCOMPARE(f->dbeNmPais->Text(), QStringLiteral("Estados Unidos"));
        for (const char* name : belowCountry)
            if (QByteArray(name) != "dbeNmPais")
                QVERIFY2(box(f, QString::fromLatin1(name))->Text().isEmpty(), name);
    }

    // A single keystroke without Tab is enough: the boxes below are emptied as the text changes,
    // not when the box is left. The country above keeps its name.
    void stateTypedEmptiesMunicipalityAndNeighbourhood()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(comEndereco);
        QVERIFY(f);
        QVERIFY(ClientTabStage::focus(f->dbeEstado));
        QTest::keyClick(f->dbeEstado, Qt::Key_Backspace);
        for (const char* name : {"dbeCdMuniClie", "dbeNmMuniClie", "dbeCdBairClie", "dbeBairClie"})
            QVERIFY2(box(f, QString::fromLatin1(name))->Text().isEmpty(), name);
        QCOMPARE(f->dbeNmPais->Text(), QStringLiteral("Brasil"));
    }

    // With no record to edit, the choice has to open one, hence dsInsert where a loaded address
    // would give dsEdit.
    void choiceOnAnEmptySetBeginsANewRecord()
    {
        TfrmEndeNovoClie* f = ClientTabStage::open(semEndereco);
        QVERIFY(f);
        QCOMPARE(f->cdsEndeNovoClie->RecordCount(), 0);
        chooseFromList(f->btpPaisNorm, QStringLiteral("0055"));
        QCOMPARE(f->cdsEndeNovoClie->State(), dsInsert);
        QCOMPARE(f->dbeNmPais->Text(), QStringLiteral("Brasil"));
    }

    // Dialog mode: the country's choice edits the host's record set and the changes empty its
    // fields; the form's own record stays as it was.
    void dialogModeWritesIntoTheHostsRecordSet()
    {
        QVERIFY(showMainWindow());
        TClientDataSet hostAddress;
        hostAddress.setFieldDefs(klv::data::layouts::endeNovoClie());
        hostAddress.CreateDataSet();
        // Posted below, so the set is back in browse state before the dialog opens and the dsEdit
        // found at the end must come from the choice made there. SGESTADO and NMPAIS get values so
        // that their becoming null can be seen.
        hostAddress.Append();
        hostAddress.FieldByName(QStringLiteral("SGESTADO")).setAsString(QStringLiteral("SP"));
        hostAddress.FieldByName(QStringLiteral("NMPAIS")).setAsString(QStringLiteral("Brasil"));
        hostAddress.Post();
        TClientDataSet hostInter;
        hostInter.setFieldDefs(klv::data::layouts::inteclieOrev());
        hostInter.CreateDataSet();
        // The sources are declared after the sets they point to and so are destroyed before them;
        // both outlast the dialog, which is closed before CriaEndeNovoClie returns.
        TDataSource addressSource;
        addressSource.setDataSet(&hostAddress);
        TDataSource interSource;
        interSource.setDataSet(&hostInter);

        bool ran = false;
        // Queued before the dialog is opened, because CriaEndeNovoClie returns only after it
        // closes; the timer fires inside the dialog's own event loop.
        QTimer::singleShot(0, [&] {
            TfrmEndeNovoClie* f = frmEndeNovoClie;
            // The single parameter record serves as the sign that the form has loaded; choosing
            // earlier could meet lists not yet ready.
            if (QTest::qWaitFor([f] { return f->cdsParamOrcaEven->RecordCount() == 1; })) {
                chooseFromList(f->btpPaisNorm, QStringLiteral("0054"));
                // Collected in a flag and verified after the dialog, since a failing QVERIFY in
                // here would return from the lambda before Close and leave the dialog open.
                ran = f->dbeNmPais->Text() == u"Argentina" && f->cdsEndeNovoClie->State() == dsBrowse;
            }
            // Outside the condition, so that a form that did not load in time is closed as well
            // and the test ends.
            f->Close();
        });
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comEndereco, QStringLiteral("01"), true,
                         &addressSource, &interSource);
        QVERIFY(ran);
        // The host's set is left in edit state with the emptied fields unposted; closing the
        // dialog neither posts nor cancels them.
        QCOMPARE(hostAddress.State(), dsEdit);
        QVERIFY(hostAddress.FieldByName(QStringLiteral("SGESTADO")).IsNull());
        QVERIFY(hostAddress.FieldByName(QStringLiteral("NMPAIS")).IsNull());
    }

private:
    // Declared before stage_, which is started with it, and so destroyed after it.
    RecordingPresenter presenter_;
    ClientTabStage stage_;
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestLocationLookups)

#include "test_location_lookups.moc"
