#include "grid/TDBGrid.h"

#include "controls/TPageControl.h"
#include "dataset/DataSetTableModel.h"
#include "dataset/TClientDataSet.h"
#include "dataset/TDataSource.h"
#include "services/Events.h"
#include "services/Presenter.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace klv::framework {

// Cell editors: a line edit limited to the field's width, or a list of the column's words.
class GridDelegate final : public QStyledItemDelegate {
public:
    explicit GridDelegate(TDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        TField* field = grid_->model_->fieldAt(index.column());
        const QStringList words = field ? grid_->PickList(field->FieldName()) : QStringList();
        QWidget* editor = nullptr;
        if (!words.isEmpty()) {
            auto* combo = new QComboBox(parent);
            combo->addItems(words);
            combo->setFrame(false);
            // Choosing a word is the edit: it is written at once, as the operator sees it.
            connect(combo, &QComboBox::activated, this, [this, combo](int) {
                grid_->beginEdit();
                emit const_cast<GridDelegate*>(this)->commitData(combo);
            });
            editor = combo;
        } else {
            auto* edit = new QLineEdit(parent);
            edit->setFrame(false);
            if (field && field->DataType() == klv::data::FieldType::String && field->Size() > 0)
                edit->setMaxLength(field->Size());
            connect(edit, &QLineEdit::textEdited, this, [this] { grid_->beginEdit(); });
            editor = edit;
        }
        editor->installEventFilter(grid_);
        return editor;
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto* combo = qobject_cast<QComboBox*>(editor))
            combo->setCurrentIndex(combo->findText(text));
        else if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setText(text);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            if (combo->currentIndex() >= 0)
                model->setData(index, combo->currentText(), Qt::EditRole);
        } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
            model->setData(index, edit->text(), Qt::EditRole);
        }
    }

private:
    TDBGrid* grid_;
};

namespace {

bool isTypedCharacter(QChar c)
{
    return c.isPrint() || c == u'\b';
}

// The same key event, typing `key` instead.
QKeyEvent retyped(const QKeyEvent& original, QChar key)
{
    int code = Qt::Key_unknown;
    if (key == u'\b')
        code = Qt::Key_Backspace;
    else if (key.toUpper().unicode() < 0x80 && key.isLetterOrNumber())
        code = key.toUpper().unicode();
    return QKeyEvent(original.type(), code, original.modifiers(), QString(key), original.isAutoRepeat());
}

}  // namespace

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent), TFocusEvents(this), model_(new DataSetTableModel(this))
{
    setModel(model_);
    setItemDelegate(new GridDelegate(this));
    verticalHeader()->hide();  // no record indicator column
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setFocusPolicy(Qt::StrongFocus);
    const QString keys = QStringLiteral("Insert inclui um registro; Ctrl+Delete exclui o registro atual.");
    setToolTip(keys);
    setStatusTip(keys);
    setAccessibleDescription(keys);
    verticalScrollBar()->installEventFilter(this);
    palette_.begin(this, &TDBGrid::builtPalette,
                   [](QWidget* grid) { static_cast<TDBGrid*>(grid)->palette_.putOnWaiting(grid); });
}

TDBGrid::~TDBGrid() = default;

// --- Binding -----------------------------------------------------------------------------------

void TDBGrid::setDataSource(TDataSource* source)
{
    if (DataSource())
        disconnect(DataSource(), nullptr, this, nullptr);
    if (source)
        connect(source, &TDataSource::dataSetChanged, this, [this](TClientDataSet* set) { bindSet(set); });
    model_->setDataSource(source);
    bindSet(source ? source->DataSet() : nullptr);
}

TDataSource* TDBGrid::DataSource() const
{
    return model_->dataSource();
}

TClientDataSet* TDBGrid::DataSet() const
{
    return set_;
}

void TDBGrid::bindSet(TClientDataSet* set)
{
    for (const auto& c : setConnections_)
        disconnect(c);
    setConnections_.clear();
    set_ = set;
    if (set) {
        // Connected after the model, so the model has already followed the change.
        auto sync = [this] { followSet(); };
        setConnections_ << connect(set, &TClientDataSet::currentRowChanged, this, sync);
        setConnections_ << connect(set, &TClientDataSet::reset, this, sync);
        // New rows under an open cell editor: what it holds belonged to the rows before.
        setConnections_ << connect(set, &TClientDataSet::aboutToReset, this, [this] {
            if (QWidget* editor = openEditor())
                QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
        });
        setConnections_ << connect(set, &TClientDataSet::rowInserted, this, sync);
        setConnections_ << connect(set, &TClientDataSet::rowRemoved, this, sync);
        setConnections_ << connect(set, &TClientDataSet::focusControlRequested, this,
                                   [this](TField* field) { focusField(field); });
        // A post asked for elsewhere (the confirmation) takes what the open cell editor holds.
        setConnections_ << connect(set, &TClientDataSet::updateRecordRequested, this,
                                   [this] { commitOpenEditor(false); });
    }
    syncCurrent();
}

void TDBGrid::setColumns(const QStringList& fieldNames)
{
    model_->setFieldNames(fieldNames);
    syncCurrent();
}

QStringList TDBGrid::Columns() const
{
    return model_->fieldNames();
}

void TDBGrid::setPickList(const QString& fieldName, const QStringList& words)
{
    pickLists_.insert(fieldName.toUpper(), words);
}

QStringList TDBGrid::PickList(const QString& fieldName) const
{
    return pickLists_.value(fieldName.toUpper());
}

TField* TDBGrid::SelectedField() const
{
    return model_->fieldAt(currentIndex().isValid() ? currentIndex().column() : -1);
}

void TDBGrid::setColor(TColor color)
{
    palette_.colourChanging(this);
    color_ = color;
    palette_.apply(this);
}

// The colour replaces Base only.
QPalette TDBGrid::builtPalette(const QWidget* self, QPalette from, const QPalette& system)
{
    from.setColor(QPalette::Base, toQColor(static_cast<const TDBGrid*>(self)->color_, system));
    return from;
}

void TDBGrid::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    palette_.follow(this, event);
}

// --- Following the set -------------------------------------------------------------------------

void TDBGrid::followSet()
{
    if (followPauses_ > 0) {
        if (firstRowPaused_ < 0)
            firstRowPaused_ = std::max(0, set_ ? set_->CurrentDisplayRow() : 0);
        return;
    }
    syncCurrent();
}

// The walk's first row is scrolled to first: from there, each move scrolled as far as its row
// needed, which leaves the rows where one scroll to the last row the walk reached leaves them.
void TDBGrid::catchUpPausedMoves()
{
    const int first = std::exchange(firstRowPaused_, -1);
    if (first < 0 || first >= model_->rowCount() || model_->columnCount() == 0)
        return;
    const int col = currentIndex().isValid() ? currentIndex().column() : 0;
    scrollTo(model_->index(first, col < model_->columnCount() ? col : 0));
}

// An open cell editor is closed by the first move it sees, its text written first: that stays so.
TDBGrid::FollowPause::FollowPause(TDBGrid* grid)
    : grid_(!grid || QAccessible::isActive() || grid->state() == QAbstractItemView::EditingState ? nullptr : grid)
{
    if (grid_)
        ++grid_->followPauses_;
}

TDBGrid::FollowPause::~FollowPause()
{
    if (!grid_ || --grid_->followPauses_ > 0)
        return;
    if (grid_->firstRowPaused_ >= 0)
        grid_->syncCurrent();
}

void TDBGrid::syncCurrent(int column)
{
    if (!set_ || !selectionModel())
        return;
    catchUpPausedMoves();
    QScopedValueRollback<bool> guard(syncing_, true);
    const int row = set_->CurrentDisplayRow();
    int col = column >= 0 ? column : (currentIndex().isValid() ? currentIndex().column() : 0);
    if (col >= model_->columnCount())
        col = 0;
    if (row < 0 || row >= model_->rowCount() || model_->columnCount() == 0) {
        settleMoves();
        selectionModel()->clearCurrentIndex();
        return;
    }
    const QModelIndex index = model_->index(row, col);
    if (currentIndex() != index || !selectionModel()->isSelected(index))
        moveSelectionTo(index);
    if (!movesUntold_ || !followLater(index))
        scrollTo(index);
}

void TDBGrid::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    settleScroll();
    QTableView::scrollTo(index, hint);
}

// A move the views hear of later scrolls as the table view's scrollTo (EnsureVisible) would, step
// by step, so a walk ends where it always did, and the scroll bar always shows where the rows
// stand; but it tells no one at each step: the rows' header takes the offset the scroll bar's
// value gives it (the table view draws and finds its rows by it), and the scroll bar's listeners
// (the viewport's scrolling, the hovered cell) hear of the last value once, when the moves are
// settled, instead of at every record. Only for the plain case: rows scrolled item by item, none
// hidden, no spans, the cell's column in full view (the table view would not move sideways), left
// to right; otherwise the table view scrolls.
bool TDBGrid::followLater(const QModelIndex& index)
{
    QHeaderView* rows = verticalHeader();
    QHeaderView* columns = horizontalHeader();
    const int row = index.row();
    const int column = index.column();
    if (verticalScrollMode() != QAbstractItemView::ScrollPerItem || rows->sectionsHidden() || isRightToLeft() ||
        columns->isSectionHidden(column) || rowSpan(row, column) != 1 || columnSpan(row, column) != 1)
        return false;
    const int left = columns->sectionPosition(column) - columns->offset();
    if (left < 0 || left + columns->sectionSize(column) > viewport()->width())
        return false;

    const int viewportHeight = viewport()->height();
    const int top = rows->sectionPosition(row) - rows->offset();
    const int cellHeight = rows->sectionSize(row);
    int visual = rows->visualIndex(row);
    if (top < 0 || cellHeight > viewportHeight) {
        // at the top: the row's own index
    } else if (top + cellHeight > viewportHeight) {
        // at the bottom: as many rows above it as fit
        int height = cellHeight;
        while (visual > 0) {
            height += rows->sectionSize(rows->logicalIndex(visual - 1));
            if (height > viewportHeight)
                break;
            --visual;
        }
    } else {
        return true;  // in view already: nothing moves
    }
    QScrollBar* bar = verticalScrollBar();
    if (std::clamp(visual, bar->minimum(), bar->maximum()) == bar->value())
        return true;
    {
        const QSignalBlocker untold(bar);
        bar->setValue(visual);
    }
    scrollPending_ = true;
    const int value = bar->value();
    // What the table view does with the header when the scroll bar's value changes.
    if (bar->maximum() > 0 && value == bar->maximum())
        rows->setOffsetToLastSection();
    else
        rows->setOffsetToSectionPosition(value);
    return true;
}

// The scroll bar's listeners hear of the value it holds; the viewport, whose rows moved under it
// without being scrolled, is drawn whole at its next paint.
void TDBGrid::settleScroll()
{
    if (!std::exchange(scrollPending_, false))
        return;
    QScrollBar* bar = verticalScrollBar();
    emit bar->valueChanged(bar->value());
    viewport()->update();
}

// A walk over many records moves the grid's cursor once per record, with no turn of the event
// loop in between: the selection model follows every move (what the grid reports is always the
// set's row), and its views (the grid, its headers) hear of the moves together, as one move from
// where they last heard to where the cursor stands: marking the cells to draw, taking the focus
// indicator along, once instead of at every record. The scroll position follows every move (a
// cell's place on screen is always where it is drawn). Not while an accessibility client listens
// (it hears of every move) or a cell editor is open.
void TDBGrid::moveSelectionTo(const QModelIndex& index)
{
    QItemSelectionModel* selection = selectionModel();
    const bool mayWait = movedThisTurn_ && selectionMode() == QAbstractItemView::SingleSelection &&
                         !QAccessible::isActive() && state() != QAbstractItemView::EditingState && isVisible();
    if (!mayWait) {
        settleMoves();
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        if (!std::exchange(movedThisTurn_, true))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    settleMoves();
                    movedThisTurn_ = false;
                },
                Qt::QueuedConnection);
        return;
    }
    if (!std::exchange(movesUntold_, true)) {
        toldCurrent_ = selection->currentIndex();
        toldSelection_ = selection->selection();
    }
    const QSignalBlocker untold(selection);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

// The views hear of the moves they were not told of as one move, as the selection model itself
// tells them of a move.
void TDBGrid::settleMoves()
{
    settleScroll();
    if (!std::exchange(movesUntold_, false) || !selectionModel())
        return;
    QScopedValueRollback<bool> guard(syncing_, true);
    QItemSelectionModel* selection = selectionModel();
    const QItemSelection now = selection->selection();
    const QModelIndex current = selection->currentIndex();
    const QModelIndex told = toldCurrent_;
    const QItemSelection toldSelection = std::exchange(toldSelection_, {});
    toldCurrent_ = QPersistentModelIndex();
    if (now != toldSelection)
        emit selection->selectionChanged(now, toldSelection);
    if (current != told) {
        emit selection->currentChanged(current, told);
        if (current.row() != told.row())
            emit selection->currentRowChanged(current, told);
        if (current.column() != told.column())
            emit selection->currentColumnChanged(current, told);
    }
}

bool TDBGrid::event(QEvent* event)
{
    settleMoves();
    movedThisTurn_ = false;  // what the event brings is followed as always
    return QTableView::event(event);
}

void TDBGrid::focusField(TField* field)
{
    const int column = model_->columnOf(field);
    if (column < 0)
        return;
    syncCurrent(column);
    bringPagesToFront(this);  // a page behind would not let the grid take the focus
    setFocus(Qt::OtherFocusReason);
}

bool TDBGrid::callSet(const std::function<void()>& operation)
{
    QScopedValueRollback<bool> guard(callingSet_, true);
    return runEvent(operation);
}

QWidget* TDBGrid::openEditor() const
{
    if (state() != QAbstractItemView::EditingState)
        return nullptr;
    QWidget* editor = QApplication::focusWidget();
    if (!editor || editor == this || !isAncestorOf(editor))
        return nullptr;
    while (editor->parentWidget() && editor->parentWidget() != viewport())
        editor = editor->parentWidget();
    return editor;
}

void TDBGrid::commitOpenEditor(bool close)
{
    QWidget* editor = openEditor();
    if (!editor)
        return;
    commitData(editor);
    if (close)
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
}

bool TDBGrid::beginNewRowAtEnd()
{
    commitOpenEditor();
    if (!set_ || !set_->Active())
        return false;
    if (set_->State() == dsInsert && !set_->Modified())
        return false;  // an untouched new row is there already
    callSet([this] { set_->Append(); });
    return set_->State() == dsInsert;
}

void TDBGrid::beginEdit()
{
    if (set_ && set_->State() == dsBrowse)
        callSet([this] { set_->Edit(); });
}

bool TDBGrid::filterKey(QChar& key)
{
    if (!OnKeyPress)
        return true;
    QChar typed = key;
    if (!runEvent([&] { OnKeyPress(this, typed); }))
        return false;
    key = typed;
    return !key.isNull();
}

// --- User navigation ---------------------------------------------------------------------------

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);  // commits an open editor on the row left
    if (syncing_ || callingSet_ || !userNavigating_ || !set_ || !current.isValid())
        return;
    if (current.row() != set_->CurrentDisplayRow() && !callSet([&] { set_->moveToDisplayRow(current.row()); })) {
        // Refused: the cursor stays on the record, in the column the refusal chose (a field's
        // FocusControl), else where it was.
        syncCurrent();
        return;
    }
    // The set decides where the cursor stands: a dropped new row shifts the rows below it.
    syncCurrent(current.column());
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    if (set_ && index.isValid() && index.row() != set_->CurrentDisplayRow())
        return false;
    return QTableView::edit(index, trigger, event);
}

QModelIndex TDBGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    const QModelIndex cur = currentIndex();
    const int rows = model_->rowCount();
    const int cols = model_->columnCount();
    if (set_ && rows == 0 && cols > 0 && cursorAction == MoveDown && beginNewRowAtEnd())
        return model_->index(0, 0);  // an empty editable grid begins its first row
    if (!set_ || !cur.isValid() || cols == 0)
        return QTableView::moveCursor(cursorAction, modifiers);
    switch (cursorAction) {
    case MoveDown:
        if (cur.row() == rows - 1) {
            beginNewRowAtEnd();
            return model_->index(std::max(0, set_->CurrentDisplayRow()), cur.column());
        }
        break;
    case MoveNext:
        if (cur.column() < cols - 1)
            return model_->index(cur.row(), cur.column() + 1);
        if (cur.row() < rows - 1)
            return model_->index(cur.row() + 1, 0);
        if (beginNewRowAtEnd())
            return model_->index(set_->CurrentDisplayRow(), 0);
        return cur;  // nowhere to go: the Tab leaves the grid
    case MovePrevious:
        if (cur.column() > 0)
            return model_->index(cur.row(), cur.column() - 1);
        if (cur.row() > 0)
            return model_->index(cur.row() - 1, cols - 1);
        return cur;
    default: break;
    }
    return QTableView::moveCursor(cursorAction, modifiers);
}

void TDBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint)
{
    const QScopedValueRollback<int> navigating(userNavigating_,
                                               userNavigating_ + 1);  // Tab in a cell editor moves to the next cell
    QTableView::closeEditor(editor, hint);
}

void TDBGrid::keyPressEvent(QKeyEvent* event)
{
    if (set_ && set_->Active()) {
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        if (event->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
            commitOpenEditor();
            callSet([this] { set_->Insert(); });
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
            callSet([this] {
                if (!set_->IsEmpty() && messagePresenter().confirm(this, QStringLiteral("Excluir registro?")))
                    set_->Delete();
            });
            event->accept();
            return;
        }
        if (event->key() == Qt::Key_Escape && (set_->State() == dsEdit || set_->State() == dsInsert)) {
            callSet([this] { set_->Cancel(); });
            event->accept();
            return;
        }
    }
    const QString text = event->text();
    if (text.size() == 1 && isTypedCharacter(text[0])) {
        QChar key = text[0];
        if (!filterKey(key)) {
            event->accept();
            return;
        }
        if (key != text[0]) {
            QKeyEvent replaced = retyped(*event, key);
            QScopedValueRollback<bool> forwarding(forwardingKey_, true);
            const QScopedValueRollback<int> navigating(userNavigating_, userNavigating_ + 1);
            QTableView::keyPressEvent(&replaced);
            event->setAccepted(replaced.isAccepted());
            return;
        }
    }
    QScopedValueRollback<bool> forwarding(forwardingKey_, true);  // a typed key that opens the editor was filtered here
    const QScopedValueRollback<int> navigating(userNavigating_, userNavigating_ + 1);
    QTableView::keyPressEvent(event);
}

// The first scroll after a paint moves the pixels already drawn (the next paint draws only the
// rows that came in); a later one, with the move not yet drawn, only asks for the whole viewport
// to be drawn: a viewport without updates does not scroll its pixels (it has no child widget,
// no cell editor, to move), and turning updates back on asks for its whole area.
void TDBGrid::scrollContentsBy(int dx, int dy)
{
    QWidget* port = viewport();
    if (!scrolledUnpainted_ || !port->children().isEmpty() || !port->updatesEnabled() || !port->isVisible()) {
        QTableView::scrollContentsBy(dx, dy);
        scrolledUnpainted_ = port->isVisible();
        return;
    }
    port->setUpdatesEnabled(false);
    QTableView::scrollContentsBy(dx, dy);
    port->setUpdatesEnabled(true);
}

bool TDBGrid::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Paint)
        scrolledUnpainted_ = false;
    settleMoves();  // a click lands where the views show the cursor
    movedThisTurn_ = false;
    return QTableView::viewportEvent(event);
}

bool TDBGrid::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll bar shows, and is dragged from, the value the moves left it.
    if (watched == verticalScrollBar()) {
        settleMoves();
        return QTableView::eventFilter(watched, event);
    }
    // Keys typed into a cell editor pass the same hook as keys typed into the grid.
    if (event->type() == QEvent::KeyPress && !forwardingKey_ && watched->isWidgetType() &&
        isAncestorOf(static_cast<QWidget*>(watched))) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (text.size() == 1 && isTypedCharacter(text[0])) {
            QChar typed = text[0];
            if (!filterKey(typed))
                return true;
            if (typed != text[0]) {
                QKeyEvent replaced = retyped(*key, typed);
                QScopedValueRollback<bool> forwarding(forwardingKey_, true);
                QCoreApplication::sendEvent(watched, &replaced);
                return true;
            }
        }
    }
    return QTableView::eventFilter(watched, event);
}

void TDBGrid::DoEnter()
{
    enterRefused_ = false;
    if (OnEnter && !runEvent([this] { OnEnter(this); })) {
        // The press that brought the focus is delivered right after this; a later one is not
        // concerned.
        enterRefused_ = true;
        QTimer::singleShot(0, this, [this] { enterRefused_ = false; });
    }
    if (set_)
        syncCurrent();  // the handler may have stored or moved the record
}

void TDBGrid::mousePressEvent(QMouseEvent* event)
{
    // The focus arrives before the press: when the enter handler failed or sent the focus
    // elsewhere, the click is not the grid's.
    if (!hasFocus() || enterRefused_) {
        enterRefused_ = false;
        event->accept();
        return;
    }
    const int column = indexAt(event->position().toPoint()).column();
    {
        const QScopedValueRollback<int> navigating(userNavigating_, userNavigating_ + 1);
        QTableView::mousePressEvent(event);
    }
    if (set_)
        syncCurrent(column);
}

void TDBGrid::mouseMoveEvent(QMouseEvent* event)
{
    const QScopedValueRollback<int> navigating(userNavigating_, userNavigating_ + 1);
    QTableView::mouseMoveEvent(event);
}

}  // namespace klv::framework
