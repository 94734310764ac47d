// The data grid driven as an operator drives it: keys, Tab and clicks on a real grid.

#include "controls/TEdit.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"
#include "grid/TDBGrid.h"
#include "services/Abort.h"
#include "services/Presenter.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

#include "support/QtTestMain.h"
#include <memory>
#include <optional>

using namespace klv::framework;
using klv::data::FieldType;
using klv::data::Value;

namespace {

// The grid's questions are answered from the script; the box itself is the host's business.
class ScriptedPresenter final : public IMessagePresenter {
public:
    // A fresh presenter answers yes; a test that needs a refusal sets this to false before the key
    // that asks.
    bool answer = true;
    QStringList questions;
    QStringList errors;
    void error(QWidget*, const QString& text) override { errors << text; }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString& text) override
    {
        // The question is recorded before the answer is given, so a refused question is counted
        // too.
        questions << text;
        return answer;
    }
};

// Pairs of stored code and shown word, searched in both directions by the level field's OnGetText
// and OnSetText. The words are read as UTF-8 because of the accent in "Funcionário".
const char* const levelCodes[][2] = {{"G", "Gerente"}, {"D", "Diretor"}, {"F", "Funcionário"}};

}  // namespace

// Each test function, and each row of a data-driven one, gets a new window, data set and grid from
// init() and loses them in cleanup(), so no test depends on what another stored. Tests count grid
// rows and columns from 0, while RecNo counts from 1: display row 1 is record 2.
class GridTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QWidget> window;
    std::unique_ptr<TClientDataSet> cds;
    std::unique_ptr<TDataSource> source;
    // The grid and the box are children of the window, which deletes them. These pointers are
    // valid only between init() and cleanup().
    TDBGrid* grid = nullptr;
    TEdit* outside = nullptr;
    ScriptedPresenter presenter;
    // Raised by the OnEnter handler that init() installs. A test that puts its own handler on the
    // grid stops this count.
    int enters = 0;

    // The centre of the cell in viewport coordinates, which is why clicks are sent to the viewport
    // and not to the grid itself. The cell has to be scrolled into view for a click to reach it.
    QPoint cell(int row, int column) const { return grid->visualRect(grid->model()->index(row, column)).center(); }
    void click(int row, int column) { QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell(row, column)); }
    // Sends a key to the focused widget and lets the queued work it starts run (a cell editor
    // commits after Enter through the event loop).
    void key(int k, Qt::KeyboardModifiers m = {})
    {
        // The focused widget is looked up at each call, so the same helper drives the grid or,
        // while one is open, its cell editor.
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k), m);
        QCoreApplication::processEvents();
    }
    // Types into whatever holds the focus: the first character opens the cell editor.
    void type(const QString& text)
    {
        // One character at a time, with the focus looked up again for each: typing "Nova" sends
        // "N" to the grid, and "ova" to the editor that the "N" opened.
        for (QChar c : text)
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    void focusGrid()
    {
        // The focus may arrive only after some turns of the event loop, so the check is retried
        // before any key is sent.
        grid->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(grid->hasFocus());
    }
    int currentRow() const { return grid->currentIndex().row(); }
    int currentColumn() const { return grid->currentIndex().column(); }
    // The display text of the cell, not the stored value: a level stored as "F" reads
    // "Funcionário" here.
    QString shown(int row, int column) const { return grid->model()->index(row, column).data().toString(); }

private slots:
    void init()
    {
        setMessagePresenter(&presenter);
        // Assigning to the member clears the questions and errors of the test before and keeps its
        // address, so the pointer registered above stays good.
        presenter = ScriptedPresenter();
        enters = 0;

        cds = std::make_unique<TClientDataSet>();
        cds->setObjectName("cdsInter");
        // The values of each record in the packet below follow this field order, and the grid's
        // columns use it too: column 0 is NOME, 1 is CARGO, 2 is NIVEL.
        cds->setFieldDefs(
            {{"NOME", FieldType::String, 50}, {"CARGO", FieldType::String, 30}, {"NIVEL", FieldType::String, 1}});
        cds->FieldByName("NOME").setDisplayLabel("Nome");
        cds->FieldByName("CARGO").setDisplayLabel("Cargo");
        cds->FieldByName("NIVEL").setDisplayLabel(QStringLiteral("Nível"));
        TField& level = cds->FieldByName("NIVEL");
        // A code that is not in the table leaves the text as it was handed in.
        level.OnGetText = [](TField& f, QString& text, bool) {
            for (const auto& [code, word] : levelCodes)
                if (f.AsString() == code)
                    text = QString::fromUtf8(word);
        };
        // Only a word from the table sets the field; any other text leaves the stored code
        // unchanged.
        level.OnSetText = [](TField& f, const QString& text) {
            for (const auto& [code, word] : levelCodes)
                if (text == QString::fromUtf8(word))
                    f.setAsString(code);
        };
        // Three records, on display rows 0 to 2. Célia has a null CARGO, so a test can type into
        // an empty cell there.
        cds->loadPacket({cds->FieldDefs(),
                         {{Value("Ana"), Value("Analista"), Value("G")},
                          {Value("Bruno"), Value("Diretor"), Value("D")},
                          {Value(QString::fromUtf8("Célia").toStdString()), Value(), Value("F")}}});
        // The source is given a bare pointer to the set, so the set has to outlive it.
        source = std::make_unique<TDataSource>(cds.get());

        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        outside = new TEdit(window.get());
        outside->setObjectName("edtFax");
        grid = new TDBGrid(window.get());
        grid->setObjectName("dbgInter");
        layout->addWidget(outside);
        layout->addWidget(grid);
        grid->setDataSource(source.get());
        grid->setColumns({"NOME", "CARGO", "NIVEL"});
        grid->OnEnter = [this](QObject*) { ++enters; };
        window->resize(500, 300);
        window->show();
        window->activateWindow();
        // Qt gives the keyboard focus only to widgets of the active window, and nearly every test
        // depends on it. A failure here makes QtTest skip the test function.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void cleanup()
    {
        // The reverse of the order in init(): the grid goes with its window first, then the source
        // it was attached to, then the set behind that source.
        window.reset();
        source.reset();
        cds.reset();
        setMessagePresenter(nullptr);
    }

    // A walk over the records with no turn of the event loop: the grid's cursor is on each record
    // as the walk reaches it, and what is drawn afterwards is what one move to the last row draws.
    void walkOverTheRowsIsDrawnAsOneMove()
    {
        // Forty records on top of the three loaded make 43, too many for a window 300 pixels high,
        // so the walk has to scroll.
        for (int i = 0; i < 40; ++i) {
            cds->Append();
            cds->FieldByName("NOME").setAsString(QStringLiteral("Pessoa %1").arg(i));
            cds->FieldByName("NIVEL").setAsString(QStringLiteral("G"));
            cds->Post();
        }
        cds->First();
        // Lets the grid settle at the top, so that the walk is the only thing left to draw.
        QCoreApplication::processEvents();
        QCOMPARE(currentRow(), 0);
        // No events are processed inside the loop, so the cursor has to follow within Next()
        // itself. At record 5, for example, the grid must already be on row 4.
        for (cds->First(); !cds->Eof(); cds->Next())
            QCOMPARE(currentRow(), cds->RecNo() - 1);
        QCOMPARE(currentRow(), cds->RecordCount() - 1);
        // Read before the event loop turns: the scroll position must be right already, not only
        // after the next paint.
        const int scrolled = grid->verticalScrollBar()->value();
        // Guards the comparisons below, which would prove little if all the rows fitted without
        // scrolling.
        QVERIFY(scrolled > 0);
        QVERIFY(grid->viewport()->rect().contains(cell(currentRow(), 0)));
        QCoreApplication::processEvents();
        const QImage walked = grid->grab().toImage();

        // The same grid moved to the last row in one step from the top.
        cds->First();
        // The top must be drawn before the jump, or First() and Last() would run together as one
        // more undrawn walk.
        QCoreApplication::processEvents();
        cds->Last();
        QCoreApplication::processEvents();
        QCOMPARE(grid->verticalScrollBar()->value(), scrolled);
        QCOMPARE(grid->grab().toImage(), walked);
        // A click right after a walk lands on the row drawn under it.
        focusGrid();
        for (cds->First(); !cds->Eof(); cds->Next()) {}
        // Again no turn of the event loop between walk and click. With 43 records the walk ends on
        // row 42, the click goes to row 41, and the set must then be on record 42.
        click(currentRow() - 1, 0);
        QCOMPARE(cds->RecNo(), cds->RecordCount() - 1);
    }

    // Moves down and back up with no turn of the event loop scroll as the same moves each drawn
    // before the next: the scroll bar at every step, the rows drawn at the end.
    void walkDownAndBackScrollsAsMoveByMove()
    {
        for (int i = 0; i < 60; ++i) {
            cds->Append();
            cds->FieldByName("NOME").setAsString(QStringLiteral("Pessoa %1").arg(i));
            cds->Post();
        }
        // Mixes single steps with long jumps in both directions, such as 25 to 26, 40 to 39 and 44
        // to 10, because the scroll position depends on the side from which a row comes into view.
        // With 63 records, all these rows exist.
        const QList<int> rows = {0, 1, 25, 26, 40, 39, 30, 20, 21, 45, 44, 10, 11, 12, 50, 49};
        // Results go out through references because QVERIFY leaves with a plain return, which
        // needs a function returning void. A failed check therefore ends only this walk, not the
        // test function.
        auto walk = [&](bool turnBetween, QList<int>& values, QImage& image) {
            cds->First();
            QCoreApplication::processEvents();
            for (int row : rows) {
                cds->moveToDisplayRow(row);
                // The only difference between the two runs: with a turn each move is drawn before
                // the next, without it the moves pile up undrawn.
                if (turnBetween)
                    QCoreApplication::processEvents();
                values << grid->verticalScrollBar()->value();
                QVERIFY(grid->viewport()->rect().contains(cell(row, 0)));
            }
            QCoreApplication::processEvents();
            image = grid->grab().toImage();
        };
        QList<int> stepValues, walkValues;
        QImage stepImage, walkImage;
        // The run drawn move by move comes first and is the reference for the other.
        walk(true, stepValues, stepImage);
        walk(false, walkValues, walkImage);
        QCOMPARE(walkValues, stepValues);
        // The walk ends on row 49, which cannot be reached without scrolling. Two lists of zeros
        // would otherwise count as equal.
        QVERIFY(stepValues.back() > 0);
        QCOMPARE(walkImage, stepImage);
    }

    // A walk made while the grid's following is paused leaves the grid as the same walk followed
    // move by move: cursor, selection, scroll position and picture, shown or hidden, from a
    // grid scrolled down before, for a walk to the end and one that stops half way.
    void walkUnderAPauseEndsAsTheWalkFollowedMoveByMove_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("stopAt");  // -1: the walk goes to the end
        QTest::newRow("shown, to the end") << true << -1;
        // The stop is a display row, so 30 means record 31.
        QTest::newRow("shown, half way") << true << 30;
        QTest::newRow("hidden, to the end") << false << -1;
        QTest::newRow("hidden, half way") << false << 30;
    }
    void walkUnderAPauseEndsAsTheWalkFollowedMoveByMove()
    {
        QFETCH(bool, shown);
        QFETCH(int, stopAt);
        for (int i = 0; i < 60; ++i) {
            cds->Append();
            cds->FieldByName("NOME").setAsString(QStringLiteral("Pessoa %1").arg(i));
            cds->Post();
        }
        // What one walk leaves behind. All of it except the picture is taken before the event loop
        // turns.
        struct Seen {
            QModelIndex current;
            QModelIndexList selected;
            int scroll = -1;
            QImage picture;
            int rowDuringWalk = -1;
        };
        auto walk = [&](bool paused) {
            // Even for the hidden case the grid is visible while it goes to its starting row, so
            // that it really scrolls down, and is hidden only for the walk.
            if (!shown)
                grid->show();
            // Record 45 is display row 44, the row on which a paused grid must still stand when
            // the walk is over.
            cds->setRecNo(45);
            QCoreApplication::processEvents();
            if (!shown)
                grid->hide();
            int rowDuringWalk = -1;
            {
                // An optional lets one block serve both runs. The pause, if there is one, ends
                // with the block, before the state is read.
                std::optional<TDBGrid::FollowPause> pause;
                if (paused)
                    pause.emplace(grid);
                // With stopAt at -1 the second condition holds for every record, since RecNo
                // starts at 1, and the walk runs to Eof. With 30 it stops on record 31.
                for (cds->First(); !cds->Eof() && cds->RecNo() - 1 != stopAt; cds->Next()) {}
                rowDuringWalk = currentRow();
            }
            // Read straight after the pause ends and before any events run, so the grid must have
            // caught up by then, hidden or not. The picture stays empty until the grid is shown
            // again.
            Seen seen{grid->currentIndex(),
                      grid->selectionModel()->selectedIndexes(),
                      grid->verticalScrollBar()->value(),
                      {},
                      rowDuringWalk};
            if (!shown)
                grid->show();
            QCoreApplication::processEvents();
            seen.picture = grid->grab().toImage();
            return seen;
        };
        const Seen followed = walk(false);
        const Seen paused = walk(true);
        // Checks the reference run itself: row 62 of the 63 records for a walk to the end, row 30
        // for the one that stops.
        QCOMPARE(followed.current.row(), stopAt < 0 ? cds->RecordCount() - 1 : stopAt);
        QCOMPARE(paused.rowDuringWalk, 44);  // the paused grid stood still until the walk ended
        QCOMPARE(paused.current, followed.current);
        QCOMPARE(paused.selected, followed.selected);
        QCOMPARE(paused.scroll, followed.scroll);
        QCOMPARE(paused.picture, followed.picture);
    }

    // A field's FocusControl during a paused walk brings the grid to the set's row at once.
    void focusControlDuringAPauseFindsTheGridOnTheSetsRow()
    {
        // Held to the end of the test, so the checks below run while following is still paused.
        const TDBGrid::FollowPause pause(grid);
        cds->First();
        cds->Next();
        // The set is on record 2 and CARGO is the second column, hence row 1 and column 1 below.
        cds->FieldByName("CARGO").FocusControl();
        QCOMPARE(currentRow(), 1);
        QCOMPARE(currentColumn(), 1);
        QVERIFY(grid->hasFocus());
    }

    void showsTitlesTextsAndNoIndicatorColumn()
    {
        QVERIFY(grid->verticalHeader()->isHidden());
        QCOMPARE(grid->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Nível"));
        QCOMPARE(shown(2, 0), QStringLiteral("Célia"));
        // The record holds "F"; the word comes from OnGetText.
        QCOMPARE(shown(2, 2), QStringLiteral("Funcionário"));
        QCOMPARE(currentRow(), 0);
    }

    void movingToAnotherRowStoresAChangedRecord()
    {
        int checks = 0;
        // Counts the posts, so that a record stored twice by one move would show up.
        cds->BeforePost = [&](TClientDataSet&) { ++checks; };
        focusGrid();
        // F2 opens the editor on the existing text and End puts the caret behind it, so the typing
        // extends "Ana" instead of replacing it.
        key(Qt::Key_F2);
        key(Qt::Key_End);
        type(" Paula");
        QCOMPARE(cds->State(), dsEdit);  // typing in the cell began the edit
        key(Qt::Key_Return);
        // Down leaves the row, and by then the record must have been stored exactly once and the
        // set be on the next one.
        key(Qt::Key_Down);
        QCOMPARE(checks, 1);
        QCOMPARE(cds->State(), dsBrowse);
        QCOMPARE(cds->RecNo(), 2);
        QCOMPARE(currentRow(), 1);
        QCOMPARE(cds->ChangeCount(), 1);
        QCOMPARE(shown(0, 0), QStringLiteral("Ana Paula"));
    }

    void movingAwayDropsAnUntouchedNewRow()
    {
        focusGrid();
        click(1, 0);
        // The new row takes display row 1 and pushes Bruno to row 2, which makes four rows.
        key(Qt::Key_Insert);
        QCOMPARE(cds->State(), dsInsert);
        QCOMPARE(grid->model()->rowCount(), 4);
        key(Qt::Key_Tab);  // visiting the cells changes nothing
        key(Qt::Key_Tab);
        click(2, 1);  // Bruno, shown below the new row
        QCOMPARE(cds->State(), dsBrowse);
        QCOMPARE(grid->model()->rowCount(), 3);
        QCOMPARE(cds->ChangeCount(), 0);
        QCOMPARE(cds->FieldByName("NOME").AsString(), QStringLiteral("Bruno"));
        // The click was on row 2, but dropping the new row above moves Bruno back to row 1. The
        // cursor has to follow the record, not the row number that was clicked.
        QCOMPARE(currentRow(), 1);
        QCOMPARE(currentColumn(), 1);
    }

    void insertKeyBeginsARowBeforeTheCurrentOne()
    {
        focusGrid();
        key(Qt::Key_Down);
        // Bruno is current at record 2. The new row takes that number and Bruno becomes record 3.
        key(Qt::Key_Insert);
        QCOMPARE(cds->RecNo(), 2);
        QCOMPARE(currentRow(), 1);
        type("Nova");
        key(Qt::Key_Return);
        // Moving up stores the new row and lands on Ana, record 1.
        key(Qt::Key_Up);
        QCOMPARE(cds->State(), dsBrowse);
        QCOMPARE(cds->RecNo(), 1);
        QStringList names;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            names << shown(r, 0);
        QCOMPARE(names, (QStringList{"Ana", "Nova", "Bruno", QStringLiteral("Célia")}));
        QCOMPARE(cds->ChangeCount(), 1);
    }

    void movingDownPastTheLastRowBeginsOneRowOnly()
    {
        focusGrid();
        click(2, 1);
        key(Qt::Key_Down);
        QCOMPARE(cds->State(), dsInsert);
        QCOMPARE(cds->RecNo(), 4);
        QCOMPARE(currentRow(), 3);
        // The new row begins in the column the cursor was in, not in the first one.
        QCOMPARE(currentColumn(), 1);
        key(Qt::Key_Down);  // still untouched: no second new row
        QCOMPARE(grid->model()->rowCount(), 4);
        type("Gerente de contas");
        key(Qt::Key_Return);
        key(Qt::Key_Down);  // stores it and begins the next one
        // Only the stored row counts as a change. The next one, still being inserted, shows in the
        // row count: three loaded, one stored and one new make five.
        QCOMPARE(cds->ChangeCount(), 1);
        QCOMPARE(cds->State(), dsInsert);
        QCOMPARE(grid->model()->rowCount(), 5);
        QCOMPARE(shown(3, 1), QStringLiteral("Gerente de contas"));
    }

    void keysLeavingAnOpenCellEditorKeepWhatWasTyped_data()
    {
        QTest::addColumn<int>("leavingKey");
        QTest::addColumn<int>("newRowAt");
        // The editor is open on Célia, row 2. Down adds a row after her, at 3; Insert adds one
        // before her, at 2.
        QTest::newRow("down past the last row") << int(Qt::Key_Down) << 3;
        QTest::newRow("insert key") << int(Qt::Key_Insert) << 2;
    }

    void keysLeavingAnOpenCellEditorKeepWhatWasTyped()
    {
        QFETCH(int, leavingKey);
        QFETCH(int, newRowAt);
        focusGrid();
        click(2, 1);
        type("Gerente");  // opens the editor; no Enter
        // The focus is off the grid because the cell editor holds it, so the key below goes to the
        // editor.
        QVERIFY(QApplication::focusWidget() != grid);
        key(leavingKey);
        QCOMPARE(cds->ChangeCount(), 1);
        QCOMPARE(cds->State(), dsInsert);
        QCOMPARE(cds->CurrentDisplayRow(), newRowAt);
        // Where Célia's record is now: still row 2 when the new row came after it, row 3 when it
        // was pushed down by one inserted before it.
        const int stored = newRowAt == 3 ? 2 : 3;
        QCOMPARE(shown(stored, 1), QStringLiteral("Gerente"));
    }

    void aPostFromElsewhereTakesTheOpenCellEditorsText()
    {
        focusGrid();
        key(Qt::Key_Insert);
        type("Nova");  // still in the cell editor
        // Makes sure the editor is really open, so that the text has not reached the field by an
        // Enter or a move.
        QVERIFY(QApplication::focusWidget() != grid);
        cds->Post();  // as the confirmation does, from a button that takes no focus
        QCOMPARE(cds->State(), dsBrowse);
        QCOMPARE(cds->FieldByName("NOME").AsString(), QStringLiteral("Nova"));
        QCOMPARE(cds->ChangeCount(), 1);
    }

    void deletingARowAsksFirst()
    {
        focusGrid();
        click(1, 0);
        presenter.answer = false;
        // Refused first: the question is asked once and all three records stay.
        key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(presenter.questions, QStringList{"Excluir registro?"});
        QCOMPARE(cds->RecordCount(), 3);
        presenter.answer = true;
        key(Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(cds->RecordCount(), 2);
        QCOMPARE(shown(1, 0), QStringLiteral("Célia"));
        // The cursor keeps its row number, which now belongs to Célia, the record that followed
        // the deleted one.
        QCOMPARE(currentRow(), 1);
        // The deletion is kept in the delta as one change. The cast gives both sides the same
        // type, which QCOMPARE requires.
        QCOMPARE(cds->Delta().changes.size(), std::size_t(1));
    }

    void tabMovesFromCellToCell_data()
    {
        QTest::addColumn<int>("startRow");
        QTest::addColumn<int>("startColumn");
        QTest::addColumn<bool>("backwards");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("next column") << 0 << 0 << false << 0 << 1;
        QTest::newRow("wraps to the next row") << 0 << 2 << false << 1 << 0;
        QTest::newRow("previous column") << 1 << 1 << true << 1 << 0;
        QTest::newRow("wraps back to the row above") << 1 << 0 << true << 0 << 2;
        // From the last column of the last row there is no cell to go to, so the grid must begin
        // row 3 and start it in column 0.
        QTest::newRow("past the last cell a new row") << 2 << 2 << false << 3 << 0;
    }

    void tabMovesFromCellToCell()
    {
        QFETCH(int, startRow);
        QFETCH(int, startColumn);
        QFETCH(bool, backwards);
        QFETCH(int, row);
        QFETCH(int, column);
        focusGrid();
        click(startRow, startColumn);
        // Qt delivers Shift+Tab to a widget as Key_Backtab with the Shift modifier, so the
        // backward rows send exactly that.
        key(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(currentRow(), row);
        QCOMPARE(currentColumn(), column);
        QCOMPARE(cds->CurrentDisplayRow(), row);
        // Tab must move between cells only and not carry the focus on to the next control in the
        // window.
        QVERIFY(grid->hasFocus());
    }

    void tabInACellEditorStoresAndGoesOn()
    {
        focusGrid();
        click(0, 1);
        key(Qt::Key_F2);
        key(Qt::Key_End);
        type(" Sr.");
        key(Qt::Key_Tab);
        QCOMPARE(currentColumn(), 2);
        QCOMPARE(cds->FieldByName("CARGO").AsString(), QStringLiteral("Analista Sr."));
        // The text has reached the field, but the cursor is still on the same row, so the record
        // remains in edit and is not posted.
        QCOMPARE(cds->State(), dsEdit);
    }

    void focusControlSelectsTheColumnAndFocusesTheGrid()
    {
        // Starts with the focus outside the grid, so that FocusControl() has to bring it in and
        // the enter count goes from 0 to exactly 1.
        outside->setFocus();
        QTRY_VERIFY(outside->hasFocus());
        cds->setRecNo(2);
        cds->FieldByName("CARGO").FocusControl();
        QVERIFY(grid->hasFocus());
        QCOMPARE(currentRow(), 1);
        QCOMPARE(currentColumn(), 1);
        // Compares addresses: the grid must hand out the set's own field object.
        QCOMPARE(grid->SelectedField(), &cds->FieldByName("CARGO"));
        QCOMPARE(enters, 1);
    }

    void pickListSetsTheCodeThroughOnSetText()
    {
        grid->setPickList("NIVEL", {"Diretor", QStringLiteral("Funcionário"), "Gerente"});
        focusGrid();
        click(0, 2);
        key(Qt::Key_F2);
        auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("Gerente"));
        // One entry up from "Gerente" is "Funcionário". The field must hold "F" at once, before
        // Return closes the editor.
        key(Qt::Key_Up);
        QCOMPARE(cds->FieldByName("NIVEL").AsString(), QStringLiteral("F"));
        QCOMPARE(cds->State(), dsEdit);
        key(Qt::Key_Return);
        QCOMPARE(shown(0, 2), QStringLiteral("Funcionário"));
        key(Qt::Key_Down);
        QCOMPARE(cds->ChangeCount(), 1);
    }

    void keyHookDiscardsAndReplacesCharacters()
    {
        grid->setPickList("NIVEL", {"Diretor", QStringLiteral("Funcionário"), "Gerente"});
        // The hook gets the character by reference and may change it: a null QChar drops the key,
        // another character takes its place.
        grid->OnKeyPress = [this](QObject*, QChar& k) {
            if (grid->SelectedField() && grid->SelectedField()->FieldName() == "NIVEL")
                k = QChar();  // the level is chosen from its list only
            else if (k == u'x')
                k = QChar();
            else if (k == u';')
                k = u',';
        };
        focusGrid();
        type("x");                                    // discarded before it could open an editor
        QCOMPARE(QApplication::focusWidget(), grid);  // no cell editor opened
        QCOMPARE(cds->State(), dsBrowse);
        key(Qt::Key_F2);
        key(Qt::Key_End);
        // The "x" is dropped, ";" becomes "," and "b" passes, so "Ana" grows to "Ana,b". The hook
        // therefore works inside the editor as well as in the grid.
        type("x;b");
        auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(edit);
        QCOMPARE(edit->text(), QStringLiteral("Ana,b"));
        key(Qt::Key_Return);
        QCOMPARE(cds->FieldByName("NOME").AsString(), QStringLiteral("Ana,b"));

        click(1, 2);
        key(Qt::Key_F2);
        auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
        QVERIFY(combo);
        // Both letters are dropped because the selected field is NIVEL, so the list stays on
        // Bruno's "Diretor".
        type("Ge");  // would pick "Gerente" by its first letters
        QCOMPARE(combo->currentText(), QStringLiteral("Diretor"));
        QCOMPARE(cds->FieldByName("NIVEL").AsString(), QStringLiteral("D"));
    }

    void enterRunsBeforeTheClickIsHandled()
    {
        outside->setFocus();
        QTRY_VERIFY(outside->hasFocus());
        cds->Edit();
        cds->FieldByName("CARGO").setAsString("Analista Jr.");
        int seenRecNo = 0;
        // Starts on a state the set is not in, so a handler that never ran would fail the checks
        // below.
        DataSetState seenState = dsInactive;
        grid->OnEnter = [&](QObject*) {
            seenRecNo = cds->RecNo();
            seenState = cds->State();
            if (cds->State() == dsEdit || cds->State() == dsInsert)
                cds->Post();
        };
        // The edit on record 1 is still pending when the click lands on row 2. The handler must
        // see record 1 in dsEdit and store it, and only then may the click move the set to record
        // 3.
        click(2, 0);
        QCOMPARE(seenRecNo, 1);
        QCOMPARE(seenState, dsEdit);
        QCOMPARE(cds->RecNo(), 3);
        QCOMPARE(cds->ChangeCount(), 1);
    }

    void aRefusedEnterDropsTheClick_data()
    {
        QTest::addColumn<bool>("checkMovesTheFocus");
        QTest::newRow("focus sent back to the box") << true;
        QTest::newRow("focus left in the grid") << false;
    }

    void aRefusedEnterDropsTheClick()
    {
        QFETCH(bool, checkMovesTheFocus);
        outside->setFocus();
        QTRY_VERIFY(outside->hasFocus());
        bool refuse = true;
        // The flag lets the same check refuse the first post and accept the later one.
        cds->BeforePost = [&](TClientDataSet&) {
            if (!refuse)
                return;
            if (checkMovesTheFocus)
                outside->setFocus();  // the check sends the focus to its control, then aborts
            throw EAbort();
        };
        cds->Edit();
        cds->FieldByName("CARGO").setAsString("Analista Jr.");
        grid->OnEnter = [this](QObject*) { cds->Post(); };
        click(2, 0);
        // The click was aimed at record 3, but the refused post keeps the set on record 1 with its
        // edit still open.
        QCOMPARE(cds->RecNo(), 1);
        QCOMPARE(cds->State(), dsEdit);
        QCOMPARE(outside->hasFocus(), checkMovesTheFocus);
        QCOMPARE(grid->hasFocus(), !checkMovesTheFocus);

        // The next click is an ordinary one again.
        refuse = false;
        // Runs whatever the refused click left queued, so that the next click starts from a
        // settled grid.
        QCoreApplication::processEvents();
        click(2, 0);
        QCOMPARE(cds->RecNo(), 3);
        QCOMPARE(cds->ChangeCount(), 1);
    }

    void aCheckSendingTheFocusToTheGridRunsOnce()
    {
        // The store's check points at the name column; the grid's enter handler stores too.
        int checks = 0;
        // FocusControl() moves the focus into the grid, whose enter handler calls Post() while
        // this one is still running and the set is still in dsEdit. The check must not run a
        // second time for that, or the error would be shown twice.
        cds->BeforePost = [&](TClientDataSet& s) {
            ++checks;
            if (s.FieldByName("NOME").AsString().isEmpty()) {
                s.FieldByName("NOME").FocusControl();
                presenter.error(nullptr, QStringLiteral("Nome do interlocutor deve ser informado."));
                throw EAbort();
            }
        };
        grid->OnEnter = [this](QObject*) {
            if (cds->State() == dsEdit || cds->State() == dsInsert)
                cds->Post();
        };
        outside->setFocus();
        QTRY_VERIFY(outside->hasFocus());
        click(0, 0);  // the grid takes the focus on row 1 (nothing pending yet)
        cds->setRecNo(2);
        cds->Edit();
        cds->FieldByName("NOME").Clear();
        cds->FieldByName("CARGO").setAsString("Gerente");
        // The focus leaves the grid with the edit pending, so the check has to bring it back and
        // thereby sets off the enter handler.
        outside->setFocus();
        QTRY_VERIFY(outside->hasFocus());
        QVERIFY_THROWS_EXCEPTION(EAbort, cds->Post());
        QCOMPARE(checks, 1);
        QCOMPARE(presenter.errors.size(), 1);
        QVERIFY(grid->hasFocus());
        // The cursor must be on the record that failed, record 2, in the name column that the
        // check pointed at.
        QCOMPARE(currentRow(), 1);
        QCOMPARE(currentColumn(), 0);
        QCOMPARE(cds->State(), dsEdit);
    }

    void aClickFromABoxWhoseExitRefusesLeavesTheGridAlone()
    {
        outside->setFocus();
        QTRY_VERIFY(outside->hasFocus());
        int exits = 0;
        outside->OnExit = [&](QObject*) {
            ++exits;
            outside->setFocus();  // a refused check keeps the focus in its box
            throw EAbort();
        };
        click(2, 1);
        QCOMPARE(exits, 1);
        // The exit handler threw, so entering the grid must not be reported, and neither the set
        // nor the cursor may follow the click.
        QCOMPARE(enters, 0);
        QVERIFY(outside->hasFocus());
        QCOMPARE(cds->RecNo(), 1);
        QCOMPARE(currentRow(), 0);
    }

    void exitRunsWhenTheFocusLeavesTheGridNotForItsEditor()
    {
        int exits = 0;
        grid->OnExit = [&](QObject*) { ++exits; };
        focusGrid();
        QCOMPARE(enters, 1);
        key(Qt::Key_F2);  // the cell editor takes the focus: still inside the grid
        QVERIFY(QApplication::focusWidget() != grid);
        // Return closes the editor and gives the focus back to the grid, which counts neither as
        // an exit nor as a second entry.
        key(Qt::Key_Return);
        QCOMPARE(exits, 0);
        QCOMPARE(enters, 1);
        outside->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(outside->hasFocus());
        QCOMPARE(exits, 1);
    }

    void leavingTheGridKeepsARowBeingInserted()
    {
        focusGrid();
        key(Qt::Key_Insert);
        type("Nova");
        key(Qt::Key_Return);
        outside->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(outside->hasFocus());
        // Leaving the grid neither posts the new row nor drops it: it is still being inserted and
        // keeps the typed name.
        QCOMPARE(cds->State(), dsInsert);
        QCOMPARE(grid->model()->rowCount(), 4);
        QCOMPARE(cds->FieldByName("NOME").AsString(), QStringLiteral("Nova"));
    }

    void aGridWithNoSetOrEmptySetDoesNotBreak()
    {
        // Loads a packet with the same fields and no records, which leaves the grid attached to an
        // empty set.
        cds->loadPacket({cds->FieldDefs(), {}});
        focusGrid();
        key(Qt::Key_Down);  // an editable empty grid begins the first row
        QCOMPARE(cds->State(), dsInsert);
        QCOMPARE(currentRow(), 0);
        // Detached while the first row is still being inserted. The next key finds no set behind
        // the grid, and the model must report no rows.
        grid->setDataSource(nullptr);
        key(Qt::Key_Down);
        QCOMPARE(grid->model()->rowCount(), 0);
    }
};

// The class is declared in a .cpp file and uses Q_OBJECT, so the generated moc code has to be
// included below, after the class is complete.
KLV_QTEST_MAIN(GridTest)

#include "test_grid.moc"
