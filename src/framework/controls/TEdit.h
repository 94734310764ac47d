#pragma once
// The edit box of the screens.
//
// - Assigning the text the box already holds changes nothing and runs no change event; Clear()
//   always runs it, even on an empty box, so that clearing a code box empties the boxes that
//   depend on it all the way down the chain.
// - OnChange runs once for every change of the text, typed or set by the program.
// - OnKeyPress sees each typed character before it is inserted and may replace it; a null
//   character discards it. Backspace arrives as character 8 and the Ctrl+letter shortcuts as
//   their control codes (Ctrl+V is 22), so a filter that lets only digits through also blocks
//   pasting by keyboard. Text set by the program is not filtered. Text that comes in any other
//   way the operator has (the context menu's paste, Shift+Insert, a drop, the selection's
//   middle click, Ctrl+V where the filter lets its code through) passes the same filter
//   character by character, so only what typing would have let in is inserted.
// - The colour is a TColor, readable by code and painted through the palette. The text stays
//   readable on it in every state (contrast of at least 4.5:1), a disabled read-only display too.
// - Alt+letter is never typed: it belongs to the labels' mnemonics.
// - A box the program sets again before anything was drawn (a walk over many records filling
//   the boxes at each one) lays out only the text it is left with: QLineEdit shapes the text
//   at every setText, for a picture no one sees. The text, the cursor and the change events are
//   the box's at once; only the laying out waits, until the next event reaches the box (its
//   paint, a key, the focus) or the program's next turn of the event loop, whichever is first.

#include "klvframework_export.h"

#include "controls/Colors.h"
#include "controls/FocusEvents.h"
#include "controls/Geometry.h"

#include <QClipboard>
#include <QLineEdit>

#include <functional>
#include <optional>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TEdit : public QLineEdit, public TFocusEvents, public TControlGeometry<TEdit> {
    Q_OBJECT
public:
    explicit TEdit(QWidget* parent = nullptr);
    ~TEdit() override;

    [[nodiscard]] virtual QString Text() const;
    // Hides QLineEdit::setText on purpose: the same text is not a change. A box that already
    // shows it as setting it would leave it (showsAsIfJustSet) is not touched at all.
    void setText(const QString& text);
    // The text, the cursor at its end, nothing selected, no typing since, nothing to undo, no
    // mask, not being typed in.
    [[nodiscard]] bool showsAsIfJustSet(const QString& text) const;
    // Empties the box and runs the change event, whether or not it held anything.
    void Clear();

    [[nodiscard]] TColor Color() const { return m_color; }
    void setColor(TColor color);
    // Text colour; unset means the palette's text colour.
    [[nodiscard]] std::optional<TColor> FontColor() const { return m_fontColor; }
    void setFontColor(std::optional<TColor> color);

    // 0 means no limit.
    [[nodiscard]] int MaxLength() const;
    void setMaxLength(int length);

    [[nodiscard]] bool Enabled() const { return isEnabled(); }

    std::function<void(QObject* sender)> OnChange;
    std::function<void(QObject* sender, QChar& key)> OnKeyPress;

signals:
    // Emitted with every run of the change event.
    void changed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Characters composed through an input method pass the key filter too.
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Runs OnChange when the text differs from the last one reported.
    void noteTextChange();
    // Runs after the program set or cleared the text.
    virtual void textSetByProgram() {}
    bool event(QEvent* event) override;
    // Lays out the text whose laying out waits (see the header), if any: before the box changes
    // in a way its laid-out text takes part in (an edit mask).
    void layOutWaitingText();

private:
    // The characters of text the key filter lets through, each as the filter leaves it.
    [[nodiscard]] QString filtered(const QString& text);
    // Inserts the clipboard's text (or the selection's) at the cursor, through the key filter.
    void pasteFiltered(QClipboard::Mode mode = QClipboard::Clipboard);
    static QPalette builtPalette(const QWidget* self, QPalette from, const QPalette& system);
    void fireChange();
    [[nodiscard]] bool inFocus() const;
    // Sets the text; from the second setting in one turn of the event loop without laying it out.
    void setTextLayingOutOnce(const QString& text);

    QString m_lastText;
    QString m_setText;             // the text the program set last
    bool m_showsSetText = false;   // and the box shows it as that setting left it, nothing moved since
    bool m_setThisTurn = false;    // set by the program since the event loop last turned
    bool m_layoutWaits = false;    // the text is set but not laid out (shown as no echo)
    Qt::InputMethodHints m_hints;  // the hints the box had before its laying out waited
    TColor m_color = clWindow;
    std::optional<TColor> m_fontColor;
    ControlPalette m_palette;
};

}  // namespace klv::framework
