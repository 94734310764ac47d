// The interlocutor tab driven as the operator drives it, offscreen: the grid and its level words,
// the detail controls filled at every scroll and stored back, the checks of the store, the
// address lookups and the keyboard path through the tab. A real klv-appserver on a seeded
// SQLite file feeds the screen; the reference tables are read from the same file.

#include "ModuleTestKit.h"

#include "support/AppServerProcess.h"

#include "dataset/TDataSource.h"
#include "db/DBGeral.h"
#include "klv/data/layouts.h"
#include "lookup/TBtnPesquisa.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>
#include "support/QtTestMain.h"
#include "support/LookupLists.h"

using namespace Cli_klv40317;
using namespace kit;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;

namespace {

const QString comDois = QStringLiteral("0000012345");  // two interlocutors: João Souza, Ana Lúcia Prado
const QString comVinte = QStringLiteral("0000012347");

using klv::testsupport::chooseFromList;

// A placeholder name is returned when nothing has the focus, so a failing comparison prints
// something readable instead of crashing on a null widget.
QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("<nenhum>");
}

}  // namespace

// One server and one file serve the whole run. A test may first change rows with sql, then opens
// the screen through open or openTab, acts with the helpers at the end of the class, and reads the
// result from the boxes, from cdsInteclieOrev and from the recorded messages. Pending entries are
// stored when the grid is entered, which is why so many tests type into a box and then click a
// cell.
class TestInterlocutorTab : public QObject {
    Q_OBJECT

private slots:
    // The presenter goes in first so that messages are recorded from the start. The server has to
    // run before its port and file path can be asked for, and both are set before the main window
    // appears.
    void initTestCase()
    {
        TApplication::instance()->setPresenter(&presenter_);
        server_ = AppServerProcess::start(Backend::Sqlite);
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        dtmDBGeral().Open(DatabaseSettings::sqlite(QString::fromStdString(server_->sqlitePath())));
        QVERIFY(showMainWindow());
    }
    void init() { QVERIFY(showMainWindow()); }
    // Messages are printed for a failed test before they are cleared. Clearing comes after the
    // screen is closed, so nothing raised by closing it leaks into the next test, which compares
    // the error list from empty.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning() << "mensagens:" << presenter_.errors << presenter_.infos;
        closeLiveInstance();
        presenter_.clear();
    }
    // Removes the named connection that sql opens on first use. The presenter is a member of this
    // object, so the application's pointer to it is taken back before the object goes.
    void cleanupTestCase()
    {
        QSqlDatabase::removeDatabase(QStringLiteral("ui.module.interlocutor"));
        dtmDBGeral().Close();
        TApplication::instance()->setPresenter(nullptr);
    }

    // --- Level words -------------------------------------------------------------------------

    void levelShownAsWord_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("G") << "G" << "Gerente";
        QTest::newRow("P") << "P" << "Presidente";
        QTest::newRow("D") << "D" << "Diretor";
        QTest::newRow("F") << "F" << "Funcionário";
        QTest::newRow("O") << "O" << "Outros";
        // The match is case-sensitive: g is not read as G and shows as blank as the unknown X.
        QTest::newRow("lower-case g") << "g" << "";
        QTest::newRow("unknown X") << "X" << "";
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
        // Runs on every way out, including the early return of a failed QCOMPARE. Later tests
        // expect this row to show "Outros", so the O has to be back in the file.
        auto restore = qScopeGuard([&] {
            sql("UPDATE INTECLIEOREV SET IDTPINTECLOREV = 'O' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        });
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        QCOMPARE(cell(f, 0, 2), shown);
        QCOMPARE(f->dbgInter->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Nível"));

        // The store needs a pending change, and one digit in the fax box begins the edit. The
        // click on the second row then posts it: one changed record, no message about the level,
        // and the grid on RecNo 2.
        typeInto(f->edtFax, QStringLiteral("1"));
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 1);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 2);  // the click went on to the grid
    }

    // The grid shows words while the field holds one-letter codes, so a choice has to be
    // translated both ways: "Funcionário" goes into the field as F and comes back out as the word.
    void choosingFuncionarioStoresF()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        // The order matters beyond this test: fillNewRow picks index 0 and so gives its rows the
        // level "Diretor".
        QCOMPARE(f->dbgInter->PickList(QStringLiteral("IDTPINTECLOREV")),
                 (QStringList{"Diretor", "Funcionário", "Gerente", "Presidente", "Outros"}));
        QCOMPARE(cell(f, 0, 2), QStringLiteral("Outros"));
        clickCell(f, 0, 2);
        QTest::keyClick(f->dbgInter, Qt::Key_F2);
        // The cell editor is a child of the viewport, not of the grid itself, and exists once F2
        // has opened it.
        auto* combo = f->dbgInter->viewport()->findChild<QComboBox*>();
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("Outros"));
        // Changing the index from code does not emit activated, which QComboBox sends for a user's
        // choice, so the signal is emitted by hand on the next line.
        combo->setCurrentIndex(combo->findText(QStringLiteral("Funcionário")));
        emit combo->activated(combo->currentIndex());  // the operator's choice in the open list
        // The code is in the field before Post, so choosing a word is enough to change the record
        // under edit; Post must then leave it as it is.
        QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->AsString(), QStringLiteral("F"));
        f->cdsInteclieOrev->Post();
        QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->AsString(), QStringLiteral("F"));
        QCOMPARE(cell(f, 0, 2), QStringLiteral("Funcionário"));
        QVERIFY(presenter_.errors.isEmpty());
    }

    // The keys typed include G and F, both valid codes, to show that the column takes no letters
    // directly: the record does not even enter edit mode.
    void typingInTheLevelColumnChangesNothing()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        clickCell(f, 0, 2);
        QTest::keyClicks(f->dbgInter, QStringLiteral("GFfunc"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->AsString(), QStringLiteral("O"));
        QCOMPARE(cell(f, 0, 2), QStringLiteral("Outros"));
        // Typing in another column still edits it.
        clickCell(f, 0, 1);
        typeInCell(f, QStringLiteral("Padrinho"));
        QCOMPARE(f->cdsInteclieOrevFields.DSCARGINCLOREV->AsString(), QStringLiteral("Padrinho"));
    }

    // --- Checks of the store -------------------------------------------------------------------

    void nameBeforeLevel()
    {
        // The new row lacks both name and level, yet each store reports one message: the checks
        // stop at the first failure, and the level is looked at once the name is there.
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        clickCell(f, 1, 0);
        QTest::keyClick(f->dbgInter, Qt::Key_Insert);
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        // Gives the new row an entry. A row with nothing entered would be dropped on coming back
        // to the grid, as keyboardPathThroughTheTab shows, and no check would be seen.
        typeInto(f->edtFax, QStringLiteral("(11) 5555-0000"));
        clickCell(f, 0, 1);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Nome do interlocutor deve ser informado.")});
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        // The click aimed at row 0, column 1, but a refused store holds the grid on the new row
        // and selects the column to be filled in.
        QCOMPARE(focusName(), QStringLiteral("dbgInter"));
        QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("NMINTECLIEOREV"));
        QCOMPARE(f->edtFax->Text(), QStringLiteral("(11) 5555-0000"));  // the entries stay

        // Clears the first message so that the comparison further down sees what the second store
        // reported and nothing else.
        presenter_.clear();
        typeInCell(f, QStringLiteral("Carla Mendes"));
        QCOMPARE(f->cdsInteclieOrevFields.NMINTECLIEOREV->AsString(), QStringLiteral("Carla Mendes"));
        // The grid already has the focus after the name is typed, so the focus has to go elsewhere
        // first for entering it to count.
        f->edtFax->setFocus();
        f->dbgInter->setFocus();  // entering the grid stores again
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Nível do interlocutor deve ser informado.")});
        QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("IDTPINTECLOREV"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
    }

    // The limit is exclusive: today is refused and yesterday is the latest date accepted. "1503"
    // fills day and month but no year, and "31022000" is complete but names 31 February; both get
    // the same message. An invalid QDate in the last column means that no date is to be stored.
    void birthDate_data()
    {
        QTest::addColumn<QString>("typed");  // digits typed into the masked box
        QTest::addColumn<QString>("message");
        QTest::addColumn<QDate>("stored");
        const QDate today = QDate::currentDate();
        const QString ddMMyyyy = QStringLiteral("ddMMyyyy");
        QTest::newRow("today") << today.toString(ddMMyyyy) << "Data de nascimento deve ser menor que a data atual."
                               << QDate();
        QTest::newRow("tomorrow") << today.addDays(1).toString(ddMMyyyy)
                                  << "Data de nascimento deve ser menor que a data atual." << QDate();
        QTest::newRow("yesterday") << today.addDays(-1).toString(ddMMyyyy) << "" << today.addDays(-1);
        QTest::newRow("none") << "" << "" << QDate();
        QTest::newRow("typed in part") << "1503" << "Data de nascimento inválida." << QDate();
        QTest::newRow("no such day") << "31022000" << "Data de nascimento inválida." << QDate();
    }
    void birthDate()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        QFETCH(QDate, stored);
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        f->depData->setFocus();
        f->depData->selectAll();
        QTest::keyClick(f->depData, Qt::Key_Delete);
        QTest::keyClicks(f->depData, typed);
        // In the row "none" no digit is typed, so Delete alone must have begun the edit.
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        clickCell(f, 1, 0);
        if (message.isEmpty()) {
            QCOMPARE(presenter_.errors, QStringList());
            // An accepted store lets the click move on to the second row, so the test has to go
            // back to read the first. The refused branch needs no such step, as the record stays
            // current.
            f->cdsInteclieOrev->First();
            QCOMPARE(f->cdsInteclieOrevFields.DTNASCINCLOREV->IsNull(), !stored.isValid());
            if (stored.isValid())
                QCOMPARE(f->cdsInteclieOrevFields.DTNASCINCLOREV->AsDateTime().date(), stored);
        } else {
            QCOMPARE(presenter_.errors, QStringList{message});
            QCOMPARE(focusName(), QStringLiteral("depData"));
            QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
            // The field still holds the date it was loaded with: a refused entry stays in the box
            // and does not reach the record.
            QCOMPARE(f->cdsInteclieOrevFields.DTNASCINCLOREV->AsDateTime().date(), QDate(1990, 4, 12));
        }
    }

    // The stored values carry their own SQL quotes because they go into the statement as they are,
    // which lets NULL through unquoted. Index 0 is the blank entry, 1 is C, and any other letter
    // shows as 2. A blank choice is stored as R: NULL loads as index 0 and comes back as index 2.
    void addressType_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("storedBack");
        QTest::newRow("C") << "'C'" << 1 << "C";
        QTest::newRow("R") << "'R'" << 2 << "R";
        QTest::newRow("other letter") << "'X'" << 2 << "R";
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
            sql("UPDATE INTECLIEOREV SET IDENDEINCLOREV = 'R' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        });
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        QCOMPARE(f->cbbTipo->ItemIndex(), index);
        QCOMPARE(f->cbbTipo->count(), 3);
        QCOMPARE(f->cbbTipo->itemText(1), QStringLiteral("Comercial"));
        QCOMPARE(f->cbbTipo->itemText(2), QStringLiteral("Residencial"));
        QVERIFY(!f->cbbTipo->isEditable());
        // The type box is not touched. A digit in another box begins the edit, and the store then
        // writes the type from whatever index the load had set.
        typeInto(f->edtCel, QStringLiteral("9"));
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList());
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.IDENDEINCLOREV->AsString(), storedBack);
        QCOMPARE(f->cbbTipo->ItemIndex(), storedBack == u"C" ? 1 : 2);
    }

    // Thirty digits go in and the record keeps the leftmost 25. The cut belongs to the store, so
    // the box still shows all thirty until then.
    void faxCutToItsWidth()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        const QString thirty = QStringLiteral("123456789012345678901234567890");
        typeInto(f->edtFax, thirty);
        QCOMPARE(f->edtFax->Text(), thirty);  // the box itself has no limit
        clickCell(f, 1, 0);
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.NRFAXINCLOREV->AsString(), thirty.left(25));
    }

    // Every detail control shows its field of the row the grid moves to, and filling them never
    // puts the record into edit mode.
    void fillingFollowsTheRowAndNeverEdits()
    {
        // Gives the first row text in boxes where the second has none, so that a box still showing
        // the previous row would be noticed.
        sql("UPDATE INTECLIEOREV SET NRRAM2INCLOREV = '55', NRTEL2INCLOREV = '(19) 2222-0000', "
            "NRFAXINCLOREV = '(19) 3333-0000', NRCELULINCLOREV = '(19) 99999-0000', NRTELREINCLOREV = '(19) 4444-0000' "
            "WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        struct Expected {
            TEdit* box;
            QString first;
            QString second;
        };
        // An empty string is a real expectation: the box must be cleared when the row has nothing
        // for it. edtCodRamal1 goes the other way, from empty to "7".
        const Expected expected[] = {
            {f->edtRamal1, "1932517788", "1130512020"}, {f->edtCodRamal1, "", "7"},
            {f->edtRamal2, "(19) 2222-0000", ""},              {f->edtCodRamal2, "55", ""},
            {f->edtFax, "(19) 3333-0000", ""},                 {f->edtCel, "(19) 99999-0000", ""},
            {f->edtRes, "(19) 4444-0000", ""},                 {f->edtEnd, "Av. Norte-Sul, 200", ""},
            {f->edtBairro, "Cambuí", ""},                      {f->edtCep, "13025320", ""},
            {f->edtPais, "0055", "0055"},                      {f->edtEst, "SP", "SP"},
            {f->edtMun, "0002", "0001"},                       {f->edtMail, "joao.souza@example.com.br", ""},
            {f->edtMostraPais, "Brasil", "Brasil"},            {f->edtMostraMun, "Campinas", "São Paulo"},
        };
        // The first pass checks the row as loaded and then moves by mouse; the second goes Up to
        // row 0 and Down to row 1 by key. Row 0 is thus checked both after the load and after
        // another row had filled the boxes.
        for (int pass = 0; pass < 2; ++pass) {
            for (const int row : {0, 1}) {
                if (pass == 0 && row == 0) {
                    // as loaded
                } else if (pass == 0) {
                    clickCell(f, 1, 0);
                } else {
                    QTest::keyClick(f->dbgInter, row == 0 ? Qt::Key_Up : Qt::Key_Down);
                }
                QCOMPARE(f->cdsInteclieOrev->RecNo(), row + 1);
                QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
                for (const Expected& e : expected)
                    QCOMPARE(e.box->Text(), row == 0 ? e.first : e.second);
                QCOMPARE(f->depData->Text(), row == 0 ? QStringLiteral("12/04/1990") : QString());
                QCOMPARE(f->cbbTipo->ItemIndex(), row == 0 ? 2 : 1);
            }
        }
        // No record counts as changed after all the moves, so filling the boxes was not mistaken
        // for typing in them.
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 0);
        QVERIFY(!f->boCarregaInter);
        QVERIFY(presenter_.errors.isEmpty());
    }

    // What is typed below the grid reaches the record when the grid is clicked, before the grid
    // reacts to the click, with every check of the store.
    void detailsStoredByClickingTheGrid()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        typeInto(f->edtFax, QStringLiteral("(19) 3251-0000"));
        typeInto(f->edtPais, QStringLiteral("55"));  // brought to width 4 by the store's check
        // The name is cleared with the first change to the code, so the old country's name is not
        // shown beside a code that has not been looked up yet.
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        // ChangeCount counts posted records: it is 0 while the edit is pending and 1 after the
        // click, as checked at the end.
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 0);
        f->edtFax->setFocus();  // leaving the country box checks it
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0055"));
        QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Brasil"));
        // Aims at another row and another column, so both the store and the cursor move of the
        // same click can be checked.
        clickCell(f, 1, 1);
        QCOMPARE(presenter_.errors, QStringList());
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 2);
        QCOMPARE(f->dbgInter->currentIndex().column(), 1);
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.NRFAXINCLOREV->AsString(), QStringLiteral("(19) 3251-0000"));
        QCOMPARE(f->cdsInteclieOrevFields.CDPAIS->AsString(), QStringLiteral("0055"));
        // Retyping the country empties the state and municipality fields of the record; these
        // values are back because the store takes them from the boxes, which kept them.
        QCOMPARE(f->cdsInteclieOrevFields.SGESTADO->AsString(), QStringLiteral("SP"));
        QCOMPARE(f->cdsInteclieOrevFields.CDMUNICIPIO->AsString(), QStringLiteral("0002"));
        QCOMPARE(f->cdsInteclieOrevFields.NMMUNICIPIO->AsString(), QStringLiteral("Campinas"));
        QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(), QStringLiteral("01"));
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 1);
    }

    // The unknown code is put into the file because a typed one would be refused on leaving its
    // box. Here an unrelated change to the fax triggers the store, which checks the country again,
    // keeps the row in edit mode and sends the focus to the country box.
    void missingCountryFoundWhileStoring()
    {
        sql("UPDATE INTECLIEOREV SET CDPAIS = '0099' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        auto restore = qScopeGuard([&] {
            sql("UPDATE INTECLIEOREV SET CDPAIS = '0055' WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        });
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0099"));
        typeInto(f->edtFax, QStringLiteral("1"));
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("País não cadastrado.")});
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 1);
        QCOMPARE(focusName(), QStringLiteral("edtPais"));
        QCOMPARE(f->cdsInteclieOrev->ChangeCount(), 0);
    }

    // --- Address lookups -----------------------------------------------------------------------

    void leavingACodeBoxOfABrowsedInterlocutor_data()
    {
        // All three codes are unknown in this row, yet while the record is merely browsed the
        // state box alone complains. The country and municipality boxes let the focus go.
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("message");
        QTest::newRow("edtPais") << "edtPais" << "";
        QTest::newRow("edtEst") << "edtEst" << "Estado não cadastrado.";
        QTest::newRow("edtMun") << "edtMun" << "";
    }
    void leavingACodeBoxOfABrowsedInterlocutor()
    {
        QFETCH(QString, box);
        QFETCH(QString, message);
        sql("UPDATE INTECLIEOREV SET CDPAIS = '0099', SGESTADO = 'ZZ', CDMUNICIPIO = '9' "
            "WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        auto restore = qScopeGuard([&] {
            sql("UPDATE INTECLIEOREV SET CDPAIS = '0055', SGESTADO = 'SP', CDMUNICIPIO = '0002' "
                "WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'");
        });
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        auto* edit = f->findChild<TEdit*>(box);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Tab);
        QCOMPARE(presenter_.errors, message.isEmpty() ? QStringList() : QStringList{message});
        // A refused code brings the focus back to its box. Otherwise it is enough that Tab took it
        // somewhere else.
        if (!message.isEmpty())
            QCOMPARE(focusName(), box);
        else
            QVERIFY(focusName() != box);
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->edtMun->Text(), QStringLiteral("9"));  // nothing brought to width in browse mode
    }

    // The country and municipality are padded with zeros to four characters before the lookup, so
    // "9" is searched and shown as "0009". The state is looked up as it is.
    void unknownCodeRefusedOnLeaving_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");  // the box's text after the check
        QTest::addColumn<QString>("message");
        QTest::newRow("country") << "edtPais" << "9" << "0009" << "País não cadastrado.";
        QTest::newRow("state") << "edtEst" << "XX" << "XX" << "Estado não cadastrado.";
        QTest::newRow("municipality") << "edtMun" << "9" << "0009" << "Município não cadastrado.";
        QTest::newRow("known municipality") << "edtMun" << "3" << "0003" << "";
    }
    void unknownCodeRefusedOnLeaving()
    {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        auto* edit = f->findChild<TEdit*>(box);
        typeInto(edit, typed);
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QTest::keyClick(edit, Qt::Key_Tab);
        QCOMPARE(edit->Text(), shown);
        QCOMPARE(presenter_.errors, message.isEmpty() ? QStringList() : QStringList{message});
        if (message.isEmpty()) {
            // "3" becomes "0003", which is found under the state SP that the row already has. The
            // name goes to both the display and the record.
            QCOMPARE(f->edtMostraMun->Text(), QStringLiteral("Santos"));
            QCOMPARE(f->cdsInteclieOrevFields.NMMUNICIPIO->AsString(), QStringLiteral("Santos"));
        } else {
            QCOMPARE(focusName(), box);
        }
    }

    // Choosing from the list begins the edit without any typing and sets code and name together,
    // in the box and in the record. The state box keeps its value, but the municipality's name
    // goes, as it belonged to the old country.
    void countryChosenFromTheList()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        QCOMPARE(chooseFromList(f->BtnPais, QStringLiteral("0351")), QStringLiteral("País"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0351"));
        QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Portugal"));
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Portugal"));
        QCOMPARE(f->edtEst->Text(), QStringLiteral("SP"));
        QCOMPARE(f->edtMostraMun->Text(), QString());
    }

    void stateLookedUpAsTyped()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        f->edtEst->setFocus();
        f->edtEst->selectAll();
        QTest::keyClicks(f->edtEst, QStringLiteral("sp"));
        QCOMPARE(f->edtMun->Text(), QString());  // a new state empties the municipality
        QTest::keyClick(f->edtEst, Qt::Key_Tab);
        // The parameter shows that the text reaches the query in lower case. The comparison there
        // is case-sensitive, so "sp" does not find SP, and the box is not corrected either.
        QCOMPARE(f->qryEstado->ParamByName(QStringLiteral("P_SGESTADO")).AsString(), QStringLiteral("sp"));
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Estado não cadastrado.")});
        QCOMPARE(focusName(), QStringLiteral("edtEst"));
        QCOMPARE(f->edtEst->Text(), QStringLiteral("sp"));
    }

    // A new country keeps the state and municipality boxes (the store writes them back from
    // there), while its name and the municipality's name are cleared.
    void countryChangeKeepsStateAndMunicipality()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        typeInto(f->edtPais, QStringLiteral("54"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->edtEst->Text(), QStringLiteral("SP"));
        QCOMPARE(f->edtMun->Text(), QStringLiteral("0002"));
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->edtMostraMun->Text(), QString());
        // Box and record differ at this point: the boxes still read SP and 0002 while the fields
        // are already null.
        QVERIFY(f->cdsInteclieOrevFields.SGESTADO->IsNull());
        QVERIFY(f->cdsInteclieOrevFields.CDMUNICIPIO->IsNull());
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Brasil"));  // until another is found
        // Leaving the box pads "54" to "0054" and finds the country, and at that moment the
        // record's name changes from "Brasil" to "Argentina".
        QTest::keyClick(f->edtPais, Qt::Key_Tab);
        QCOMPARE(f->edtPais->Text(), QStringLiteral("0054"));
        QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Argentina"));
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Argentina"));
        // The state is checked against the new country.
        f->edtEst->setFocus();
        QTest::keyClick(f->edtEst, Qt::Key_Tab);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Estado não cadastrado.")});
    }

    void stateChosenFromTheList()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        QCOMPARE(f->BtnEstado->emptyListText(), QStringLiteral("Não há Estado cadastrado"));
        QCOMPARE(f->BtnPais->emptyListText(), QStringLiteral("Não há País Cadastrado"));
        QCOMPARE(f->BtnMunicipio->emptyListText(), QStringLiteral("Não há Município cadastrado"));
        QCOMPARE(f->BtnEstado->Hint(), QStringLiteral("Pesquisar"));
        // The state is chosen before the municipality because a municipality code has meaning
        // within its state: 0002 is Campinas under SP and Niterói under RJ. Choosing RJ therefore
        // empties the old code and name.
        QCOMPARE(chooseFromList(f->BtnEstado, QStringLiteral("RJ")), QStringLiteral("Estado"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        QCOMPARE(f->edtEst->Text(), QStringLiteral("RJ"));
        QCOMPARE(f->edtMun->Text(), QString());
        QCOMPARE(f->edtMostraMun->Text(), QString());

        QCOMPARE(chooseFromList(f->BtnMunicipio, QStringLiteral("0002")), QStringLiteral("Município"));  // Niterói
        QCOMPARE(f->edtMun->Text(), QStringLiteral("0002"));
        QCOMPARE(f->edtMostraMun->Text(), QStringLiteral("Niterói"));
        QCOMPARE(f->cdsInteclieOrevFields.NMMUNICIPIO->AsString(), QStringLiteral("Niterói"));
    }

    void emptyStateListWithoutACountry()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        typeInto(f->edtPais, QString());
        // The name display empties at once; the record's name stays until another country is found.
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->cdsInteclieOrevFields.NMPAIS->AsString(), QStringLiteral("Brasil"));
        // The states offered depend on the country box. With that box empty there is nothing to
        // list, so the button gives an information message instead of opening a list.
        QTest::mouseClick(f->BtnEstado, Qt::LeftButton);
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Não há Estado cadastrado")});
        // Empty codes are accepted when storing.
        typeInto(f->edtEst, QString());
        // Emptying the state also emptied the municipality, so all three codes are blank when this
        // click stores the row.
        clickCell(f, 1, 0);
        QCOMPARE(presenter_.errors, QStringList());
        f->cdsInteclieOrev->First();
        QVERIFY(f->cdsInteclieOrevFields.CDPAIS->IsNull());
        QVERIFY(f->cdsInteclieOrevFields.SGESTADO->IsNull());
    }

    // --- Sequence codes --------------------------------------------------------------------------

    void newInterlocutorsTakeTheirPosition()
    {
        // A row added at the end takes its position as its code, padded to two digits: the third
        // gets "03". The loop runs to 10 to cover the step from a padded code to one that fills
        // both digits.
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        for (int n = 3; n <= 10; ++n) {
            appendInterlocutor(f, QStringLiteral("Pessoa %1").arg(n));
            QCOMPARE(presenter_.errors, QStringList());
            QCOMPARE(f->cdsInteclieOrev->RecNo(), n);
            QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(), QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')));
        }
        // Goes back to an earlier row to see that the rows added after it left its code alone.
        f->cdsInteclieOrev->setRecNo(3);
        QCOMPARE(f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString(), QStringLiteral("03"));
    }

    // A row inserted before others would take by its position a code another row still holds:
    // it gets one past the highest code of the list instead, and no two rows share a code.
    void insertedRowNeverTakesACodeInUse_data()
    {
        // The new row stands at position 1 and would take 01. While 01 is in use it gets one past
        // the highest code, 02, which makes 03. Once the row holding 01 is deleted, that code is
        // free again and is taken.
        QTest::addColumn<bool>("deleteFirst");
        QTest::addColumn<QString>("code");
        QTest::newRow("before the first, code 01 in use") << false << "03";
        QTest::newRow("before the first after it was deleted") << true << "01";
    }
    void insertedRowNeverTakesACodeInUse()
    {
        QFETCH(bool, deleteFirst);
        QFETCH(QString, code);
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        clickCell(f, 0, 0);
        if (deleteFirst) {
            // Ctrl+Delete removes the current record, and the count confirms it before the insert
            // that depends on it.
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
        // A set drops duplicates, so its size matches the record count just when no two rows share
        // a code.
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
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        // Returns the code of the stored row, or the joined error messages if the store was
        // refused, so a failing comparison shows the reason. Each call needs a clear error list,
        // as an earlier message would be returned again.
        auto insertFirst = [&](const QString& name) {
            clickCell(f, 0, 0);
            QTest::keyClick(f->dbgInter, Qt::Key_Insert);
            fillNewRow(f, name);
            return presenter_.errors.isEmpty() ? f->cdsInteclieOrevFields.CDINTECLIEOREV->AsString() : presenter_.errors.join(u'|');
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

    // A budget without interlocutors shows none of the budget loaded before it; the first edit
    // begins its first interlocutor and keeps what was typed.
    void firstInterlocutorOfAnEmptyList()
    {
        // Runs before the budget is opened, so the screen finds an empty list on loading it.
        sql("DELETE FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012348'");
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        // Makes sure that the first budget filled the boxes; without this the empty boxes checked
        // below would prove nothing.
        QCOMPARE(f->edtEnd->Text(), QStringLiteral("Av. Norte-Sul, 200"));
        activateOtherWindow();
        // The screen is already open and the same object takes the new budget, so f stays valid
        // and its number changes once the load is through.
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), QStringLiteral("0000012348"), QStringLiteral("01"),
                         true, nullptr, nullptr);
        activateScreen();
        QTRY_COMPARE(f->stNrOrcaEvento, QStringLiteral("0000012348"));
        QTRY_COMPARE(f->cdsInteclieOrev->RecordCount(), 0);
        QCOMPARE(f->edtEnd->Text(), QString());
        QCOMPARE(f->edtMostraPais->Text(), QString());
        QCOMPARE(f->depData->Text(), QString());
        QCOMPARE(f->cbbTipo->ItemIndex(), 0);
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        // The first key begins the insert. Beginning a record may not refill the boxes from its
        // empty fields, or the text typed so far would be lost; the last check looks for that.
        typeInto(f->edtEnd, QStringLiteral("Rua Um"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        QCOMPARE(f->edtEnd->Text(), QStringLiteral("Rua Um"));
    }

    // In dialog mode the grid stays on the form's own list: a store there leaves the host's
    // interlocutors alone until the confirmation copies them.
    void dialogModeStoresIntoTheFormsOwnList()
    {
        // Two empty datasets stand for the host's lists, built from the shared layouts. Passing
        // their data sources to CriaEndeNovoClie selects dialog mode, where the other tests pass
        // nullptr.
        TClientDataSet hostEndereco;
        TClientDataSet hostInterlocutores;
        TDataSource dtsEndereco{&hostEndereco};
        TDataSource dtsInterlocutores{&hostInterlocutores};
        hostEndereco.setFieldDefs(klv::data::layouts::endeNovoClie());
        hostEndereco.CreateDataSet();
        hostInterlocutores.setFieldDefs(klv::data::layouts::inteclieOrev());
        hostInterlocutores.CreateDataSet();
        // A failed check inside the lambda returns from the lambda alone. The flag is set on its
        // last line, so the test can tell whether all of it ran.
        bool ran = false;
        // Queued before the screen is created, because in dialog mode the call below returns when
        // the screen has been closed. The lambda runs from the event loop in between.
        QTimer::singleShot(0, [&] {
            TfrmEndeNovoClie* f = frmEndeNovoClie;
            // Closes the screen however the lambda ends. If a failed check left it open, the call
            // waiting for it would not come back.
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
            // The form's own list already holds the new fax number, while the host's is still
            // empty and untouched.
            QCOMPARE(hostInterlocutores.RecordCount(), 0);
            QCOMPARE(hostInterlocutores.State(), dsBrowse);
            ran = true;
        });
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comDois, QStringLiteral("01"), true, &dtsEndereco,
                         &dtsInterlocutores);
        QVERIFY(ran);
    }

    // --- Focus and keyboard ----------------------------------------------------------------------

    void enteringTheTabFocusesTheNameColumn()
    {
        // Uses open and not openTab, since openTab would itself switch the page and put the focus
        // in the grid, which is what is being tested.
        TfrmEndeNovoClie* f = open(comDois);
        QVERIFY(f);
        // Puts the focus on a control of the first page, so that finding it in the grid afterwards
        // can come from nothing but the change of tab.
        f->dbeEndeClie->setFocus();
        QCOMPARE(focusName(), QStringLiteral("dbeEndeClie"));
        QTabBar* bar = f->pgcPadrao->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);
        // Waits instead of comparing at once, as the focus may reach the grid after the click has
        // been handled.
        QTRY_COMPARE(focusName(), QStringLiteral("dbgInter"));
        QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("NMINTECLIEOREV"));
    }

    // Tab goes through the grid's cells, leaves it at the end of an untouched new row, then
    // through the detail controls in their order; Shift+Tab comes back the same way.
    void keyboardPathThroughTheTab()
    {
        TfrmEndeNovoClie* f = openTab(comDois);
        QVERIFY(f);
        // Starts in the second row's first column: two Tabs reach column 2 and the third has no
        // cell left, so it begins row 2.
        clickCell(f, 1, 0);
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);
        QCOMPARE(f->dbgInter->currentIndex(), f->dbgInter->model()->index(1, 2));
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);  // past the last cell: a new row
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        QCOMPARE(f->dbgInter->currentIndex(), f->dbgInter->model()->index(2, 0));
        // From column 0 of the new row two Tabs reach column 2, and the third leaves the grid
        // because nothing was entered. The keys go to whichever widget has the focus, as that
        // changes on the way.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("depData"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);  // leaving the grid keeps the new row

        const QStringList order{"depData", "edtFax",    "edtCel", "edtRes", "edtRamal1", "edtCodRamal1",
                                "edtRamal2", "edtCodRamal2", "cbbTipo", "edtEnd", "edtBairro", "edtCep",
                                "edtPais", "edtEst", "edtMun", "edtMail"};
        // Collects all the names before comparing, so a failure shows the whole path and not just
        // the first wrong step.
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
        // The names were gathered from edtMail back to depData; reversed, they can be compared
        // with the same list as the way forward.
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

private:
    // Keeps error and information texts in two lists. Tests compare the whole list, so an
    // unexpected extra message fails them too.
    RecordingPresenter presenter_;
    TestConfig config_;
    // Started once in initTestCase and kept until the test object goes. Its SQLite file is also
    // the one that sql writes to and the reference tables are read from.
    std::unique_ptr<AppServerProcess> server_;

    // Writes to the server's file directly, past the screen, so it has to run before the budget is
    // opened for the change to be seen. A failed statement marks the test as failed but returns
    // from here alone; the caller goes on.
    void sql(const QString& statement)
    {
        const QString name = QStringLiteral("ui.module.interlocutor");
        // Reuses the connection after the first call, since adding one under a name already taken
        // would replace it. The name is the one cleanupTestCase removes.
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!db.isOpen()) {
            db.setDatabaseName(QString::fromStdString(server_->sqlitePath()));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        }
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
    }
    void sql(const char* statement) { sql(QString::fromUtf8(statement)); }

    // The screen in window mode for a budget, loaded; nullptr when the load did not complete.
    TfrmEndeNovoClie* open(const QString& numero)
    {
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), true, nullptr,
                         nullptr);
        activateScreen();
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        // Checks the number as well as the record count, because a screen already holding another
        // budget could meet the count alone. The wait gives up after its timeout, and callers test
        // the result for null.
        const bool loaded = QTest::qWaitFor([&] {
            return f && f->stNrOrcaEvento == numero && f->cdsParamOrcaEven->RecordCount() == 1;
        });
        return loaded ? f : nullptr;
    }
    // The same, with the interlocutor tab in front and the focus in its grid.
    TfrmEndeNovoClie* openTab(const QString& numero)
    {
        TfrmEndeNovoClie* f = open(numero);
        if (!f)
            return nullptr;
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        f->dbgInter->setFocus();
        // Lets events queued by the page change run before the focus is checked. Without the focus
        // in the grid the keys of a test would go elsewhere, so nullptr is returned then.
        QCoreApplication::processEvents();
        return f->dbgInter->hasFocus() ? f : nullptr;
    }

    // Reads the text as displayed, which for the level column is the word; the code behind it
    // comes from the field's AsString.
    static QString cell(TfrmEndeNovoClie* f, int row, int column)
    {
        return f->dbgInter->model()->index(row, column).data(Qt::DisplayRole).toString();
    }
    // Rows and columns count from 0 while RecNo counts from 1, so clicking row 1 leads to RecNo 2.
    // The click also gives the grid the focus, which stores a pending edit first; if that is
    // refused, the cell is not reached.
    static void clickCell(TfrmEndeNovoClie* f, int row, int column)
    {
        TDBGrid* grid = f->dbgInter;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, column)).center());
    }
    // Replaces a box's text by typing, as the operator does.
    static void typeInto(TEdit* box, const QString& text)
    {
        // Delete is sent on its own so that an empty text also works: typeInto(box, QString())
        // empties the box and counts as a change.
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }
    // Typing into the selected cell: the first key opens its editor, which takes the rest.
    static void typeInCell(TfrmEndeNovoClie* f, const QString& text)
    {
        // The text must not be empty, and its first character has to exist in Latin-1, as it is
        // sent as a plain key. The rest goes to the widget with the focus, which by then is the
        // cell's editor.
        QTest::keyClick(f->dbgInter, text.at(0).toLatin1());
        QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();  // the editor hands its text over once the key is through
    }
    // Name and level of the row being inserted, then the store by entering the grid.
    void fillNewRow(TfrmEndeNovoClie* f, const QString& name)
    {
        // The row being inserted need not be the last one, so its place is asked for and not
        // derived from the record count.
        const int row = f->cdsInteclieOrev->CurrentDisplayRow();
        // A click on the selected cell would open its editor as well, a moment later.
        if (f->dbgInter->currentIndex() != f->dbgInter->model()->index(row, 0))
            clickCell(f, row, 0);
        typeInCell(f, name);
        clickCell(f, row, 2);
        QTest::keyClick(f->dbgInter, Qt::Key_F2);
        // If no list opened, the level stays empty and the store reports it, which the callers see
        // in the recorded errors.
        if (auto* combo = f->dbgInter->viewport()->findChild<QComboBox*>()) {
            combo->setCurrentIndex(0);
            emit combo->activated(0);
        }
        // The focus goes out to a detail box and back because entering the grid is what stores the
        // row; staying inside it would leave the row in insert mode.
        f->edtMail->setFocus();
        f->dbgInter->setFocus();
    }
    void appendInterlocutor(TfrmEndeNovoClie* f, const QString& name)
    {
        // Down begins a new row from the last one only, so that row is made current first: with
        // two records it is row 1.
        clickCell(f, f->cdsInteclieOrev->RecordCount() - 1, 0);
        QTest::keyClick(f->dbgInter, Qt::Key_Down);  // past the last row: a new one
        fillNewRow(f, name);
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestInterlocutorTab)
#include "test_interlocutor_tab.moc"
