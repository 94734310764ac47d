#pragma once
// A data grid over a record set: one row per record, one column per listed field, titles from
// the fields' display labels, cells edited in place through the fields' text handlers.
//
// How it behaves with the set:
//  - moving to another row completes the pending record as the set's moves do: posted when a
//    field was written, dropped when it is an untouched new row;
//  - the Insert key, and Down (or Tab) past the last row, begin a new row;
//  - Ctrl+Delete deletes the current row after the question "Excluir registro?";
//  - leaving the grid keeps a row that is being inserted;
//  - a field's FocusControl selects its column and gives the grid the focus, its page brought
//    to the front first;
//  - its tooltip and status tip name the Insert and Ctrl+Delete keys.
// Its enter and exit events follow the form's focus tracking (controls/FocusEvents.h): they run
// when the focus comes from or goes to another control of the form, never for its own cell
// editors, and before the grid reacts to the click that brought the focus.
// Promotable from Designer: a QTableView promoted to TDBGrid, header "grid/TDBGrid.h".

#include "klvframework_export.h"

#include "controls/Colors.h"
#include "controls/FocusEvents.h"

#include <QColor>
#include <QHash>
#include <QItemSelection>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStringList>
#include <QTableView>

#include <functional>
#include <optional>

namespace klv::framework {

class DataSetTableModel;
class TClientDataSet;
class TDataSource;
class TField;

class KLVFRAMEWORK_EXPORT TDBGrid : public QTableView, public TFocusEvents {
    Q_OBJECT
public:
    explicit TDBGrid(QWidget* parent = nullptr);
    ~TDBGrid() override;

    void setDataSource(TDataSource* source);
    [[nodiscard]] TDataSource* DataSource() const;
    [[nodiscard]] TClientDataSet* DataSet() const;

    // The fields shown, by name, in column order.
    void setColumns(const QStringList& fieldNames);
    [[nodiscard]] QStringList Columns() const;

    // The cell editor of this field's column offers these words; the chosen one is written
    // with the field's setText (so through its OnSetText).
    void setPickList(const QString& fieldName, const QStringList& words);
    [[nodiscard]] QStringList PickList(const QString& fieldName) const;

    // The field of the selected column, or nullptr.
    [[nodiscard]] TField* SelectedField() const;

    // Background of the cells (clInfoBk for a grid of mandatory data).
    void setColor(TColor color);
    [[nodiscard]] TColor Color() const { return color_; }

    [[nodiscard]] DataSetTableModel* tableModel() const { return model_; }

    // Scrolls as the table view does, once the scroll position a walk left for later is in
    // place (see followLater).
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

    // OnEnter and OnExit come from TFocusEvents. A click whose OnEnter failed is dropped.
    // A character typed in the grid or in its cell editor; set it to QChar() to discard it, or
    // to another character to type that one instead. Runs through runEvent.
    std::function<void(QObject* sender, QChar& key)> OnKeyPress;

    void DoEnter() override;

    // While one lives, the grid does not follow the set's moves (a walk over every record, with
    // the grid perhaps not even shown); when it ends the grid goes to the set's current row, its
    // cursor, selection and scroll position as following each move from the walk's first row
    // would have left them. A call that needs the grid where the set is (a field's FocusControl,
    // the focus arriving) brings it there at once. Nothing is paused while an accessibility
    // client listens (it hears of every move) or a cell editor is open (the first move closes it).
    class KLVFRAMEWORK_EXPORT FollowPause {
    public:
        explicit FollowPause(TDBGrid* grid);
        ~FollowPause();
        FollowPause(const FollowPause&) = delete;
        FollowPause& operator=(const FollowPause&) = delete;

    private:
        QPointer<TDBGrid> grid_;
    };

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A cell editor opens only on the set's current row: a move the set refused (a record it
    // could not store) leaves no editor on the row the operator did not reach.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // A grid scrolled again before its rows were drawn is drawn whole at its next paint instead
    // of moving, at every scroll, pixels no one sees (a walk over many records).
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool event(QEvent* event) override;

protected slots:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class GridDelegate;

    void bindSet(TClientDataSet* set);
    static QPalette builtPalette(const QWidget* self, QPalette from, const QPalette& system);
    void syncCurrent(int column = -1);
    void focusField(TField* field);
    bool beginNewRowAtEnd();
    // Writes an open cell editor's text into its field and closes it, so what the operator
    // typed counts before the grid moves the set itself.
    [[nodiscard]] QWidget* openEditor() const;  // the open cell editor, if any
    void commitOpenEditor(bool close = true);
    void beginEdit();
    // Runs the key hook on a typed character; false when it was discarded.
    bool filterKey(QChar& key);
    bool callSet(const std::function<void()>& operation);

    // Following the set's moves (before the members the constructor's events may reach): the first in a turn of the event loop is followed as always;
    // the ones after it move the selection without telling the views, which are told once,
    // of the whole move, before any event reaches the grid or at the next turn (see settleMoves).
    bool movedThisTurn_ = false;
    bool movesUntold_ = false;
    QPersistentModelIndex toldCurrent_;  // the current cell the views were last told of
    QItemSelection toldSelection_;       // and the selection
    void moveSelectionTo(const QModelIndex& index);
    void settleMoves();
    // The scroll position follows every move; after the first in a turn the scroll bar's
    // listeners hear of it once, of the last, when the moves are settled (see followLater).
    bool scrollPending_ = false;
    [[nodiscard]] bool followLater(const QModelIndex& index);
    void settleScroll();

    // Following paused (FollowPause): the first row the set moved to meanwhile, -1 for none.
    int followPauses_ = 0;
    int firstRowPaused_ = -1;
    void followSet();
    void catchUpPausedMoves();

    DataSetTableModel* model_;
    QPointer<TClientDataSet> set_;
    QList<QMetaObject::Connection> setConnections_;
    QHash<QString, QStringList> pickLists_;  // by upper-case field name
    TColor color_ = clWindow;
    ControlPalette palette_;
    bool syncing_ = false;            // the grid itself is moving its cursor to the set's row
    bool callingSet_ = false;         // the grid is in a call into the set
    int userNavigating_ = 0;          // inside a key or mouse event that may move the cursor
    bool forwardingKey_ = false;      // a key already filtered is on its way to the editor
    bool enterRefused_ = false;       // the last OnEnter failed: drop the click that brought the focus
    bool scrolledUnpainted_ = false;  // the rows moved since the viewport was last painted
};

}  // namespace klv::framework
