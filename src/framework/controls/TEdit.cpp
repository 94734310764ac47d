#include "controls/TEdit.h"

#include "controls/Keys.h"
#include "services/Events.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

#include <utility>
#include <vector>

namespace klv::framework {

namespace {

constexpr int kQtNoLimit = 32767;  // QLineEdit's own "no limit"
constexpr char16_t kBackspace = 8;

// The character a key press types, as the key filter sees it; null for keys that type nothing
// (movement, Enter, Esc, Tab, Alt shortcuts).
QChar typedChar(const QKeyEvent* e)
{
    const auto mods = e->modifiers();
    if (e->key() == Qt::Key_Backspace)
        return QChar(kBackspace);
    if (mods & (Qt::AltModifier | Qt::MetaModifier))
        return {};
    if ((mods & Qt::ControlModifier) && e->key() >= Qt::Key_A && e->key() <= Qt::Key_Z)
        return QChar(char16_t(e->key() - Qt::Key_A + 1));
    const QString text = e->text();
    if (text.size() == 1 && text.at(0).isPrint())
        return text.at(0);
    return {};
}

// A key press that types key instead of the original one.
QKeyEvent replacementFor(QChar key, const QKeyEvent* original)
{
    const char16_t code = key.unicode();
    if (code == kBackspace)
        return QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier, QString(key));
    if (code >= 1 && code <= 26)
        return QKeyEvent(QEvent::KeyPress, Qt::Key_A + (code - 1), Qt::ControlModifier, QString(key));
    const QChar upper = key.toUpper();
    const int qtKey = (upper.unicode() >= 0x20 && upper.unicode() < 0x7f) ? upper.unicode() : int(Qt::Key_unknown);
    const auto mods = original->modifiers() & ~(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    return QKeyEvent(QEvent::KeyPress, qtKey, mods, QString(key), original->isAutoRepeat());
}

}  // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent), TFocusEvents(this)
{
    connect(this, &QLineEdit::textChanged, this, &TEdit::noteTextChange);
    // Anything that moves the text, the cursor or the selection ends what the program last set.
    auto unsettle = [this] { m_showsSetText = false; };
    connect(this, &QLineEdit::textChanged, this, unsettle);
    connect(this, &QLineEdit::cursorPositionChanged, this, unsettle);
    connect(this, &QLineEdit::selectionChanged, this, unsettle);
    m_palette.begin(this, &TEdit::builtPalette,
                    [](QWidget* box) { static_cast<TEdit*>(box)->m_palette.putOnWaiting(box); });
}

TEdit::~TEdit() = default;

QString TEdit::Text() const
{
    return QLineEdit::text();
}

// Setting it again would change nothing but lay the text out and draw the box anew, which a form
// filling all its boxes at every activation, or a walk over many rows, pays for.
bool TEdit::showsAsIfJustSet(const QString& text) const
{
    // The text first: a box set to another text is told apart at the first look.
    return cursorPosition() == text.size() && QLineEdit::text() == text && inputMask().isEmpty() && !isModified() &&
           !hasSelectedText() && !isUndoAvailable() && !isRedoAvailable() && !inFocus();
}

// hasFocus() without looking for the window (the box hands its focus to no other widget).
bool TEdit::inFocus() const
{
    return focusProxy() ? hasFocus() : QApplication::focusWidget() == this;
}

// A box given again the text the program set last, with nothing moved since (no signal of a
// change of its text, cursor or selection; not modified, not in the focus, no mask), shows it as
// setting it would leave it: told without asking the box for its text, cursor and undo state
// (a walk over many records fills a dozen boxes with what they show already at every record).
void TEdit::setText(const QString& text)
{
    if (m_showsSetText && text == m_setText && !isModified() && inputMask().isEmpty() && !inFocus()) {
        textSetByProgram();
        return;
    }
    if (!showsAsIfJustSet(text))
        setTextLayingOutOnce(text);
    // What the change handlers run by the setting did to the box counts: looked at once more.
    m_setText = text;
    m_showsSetText = showsAsIfJustSet(text);
    textSetByProgram();
}

// The first setting in a turn of the event loop is laid out as always, so a box set once (a
// move by the operator) is drawn as it was. A later one goes in with no echo, which keeps the
// text, the cursor, the undo state and the change events as they are and lays out nothing;
// the echo comes back, laying out the last text once, before any event reaches the box (and so
// before any paint) or at the next turn of the event loop. Not with an edit mask (its shown text
// is what Text() reads), not in the focus, and not while an accessibility client is listening
// (it reads a box's text through its echo).
void TEdit::setTextLayingOutOnce(const QString& text)
{
    const bool mayWait = inputMask().isEmpty() && !inFocus() && !QAccessible::isActive() &&
                         (m_layoutWaits || echoMode() == QLineEdit::Normal);
    if (!mayWait) {
        layOutWaitingText();
        QLineEdit::setText(text);
        return;
    }
    if (!std::exchange(m_setThisTurn, true)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_setThisTurn = false;
                layOutWaitingText();
            },
            Qt::QueuedConnection);
    } else if (!m_layoutWaits) {
        m_layoutWaits = true;
        m_hints = inputMethodHints();
        setEchoMode(QLineEdit::NoEcho);
    }
    QLineEdit::setText(text);
}

void TEdit::layOutWaitingText()
{
    if (!std::exchange(m_layoutWaits, false))
        return;
    setEchoMode(QLineEdit::Normal);
    setInputMethodHints(m_hints);
}

bool TEdit::event(QEvent* event)
{
    layOutWaitingText();
    return QLineEdit::event(event);
}

void TEdit::Clear()
{
    const bool wasEmpty = Text().isEmpty();
    m_showsSetText = false;
    QLineEdit::clear();  // a box that held text reports the change through textChanged
    textSetByProgram();
    // An empty box emits nothing on clear(); the chain of dependent boxes needs the event anyway.
    if (wasEmpty) {
        m_lastText.clear();
        fireChange();
    }
}

void TEdit::noteTextChange()
{
    const QString now = Text();
    if (now == m_lastText)
        return;
    m_lastText = now;
    fireChange();
}

void TEdit::fireChange()
{
    if (OnChange)
        runEvent([this] { OnChange(this); });
    emit changed();
}

void TEdit::setColor(TColor color)
{
    // The palette already shows the colour in force (it follows every palette and style change):
    // a form that sets its boxes' default colour pays nothing for it.
    if (color == m_color)
        return;
    m_palette.colourChanging(this);
    m_color = color;
    m_palette.apply(this);
}

void TEdit::setFontColor(std::optional<TColor> color)
{
    m_palette.colourChanging(this);
    m_fontColor = color;
    m_palette.apply(this);
}

namespace {

// A box's palette for its colours, built once from the palettes it starts from and shared by every
// box in the same colours (the readable-text check is worked out once, not per box).
QPalette boxPalette(const QPalette& own, const QPalette& system, TColor color, std::optional<TColor> fontColor)
{
    struct Key {
        qint64 own, system;
        int color, fontColor;
        bool operator==(const Key&) const = default;
    };
    struct Entry {
        Key key;
        QPalette palette;
    };
    static std::vector<Entry> cache;  // the GUI thread's; a handful of colour combinations
    const Key key{own.cacheKey(), system.cacheKey(), int(color), fontColor ? int(*fontColor) : -1};
    for (const Entry& e : cache)
        if (e.key == key)
            return e.palette;
    QPalette p = own;
    // The box colour holds in every state: a disabled read-only display keeps clBtnFace. The text
    // colour, when none is chosen, stays the system's, greyed out while disabled.
    const QColor base = toQColor(color, system);
    p.setColor(QPalette::Base, base);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor text = fontColor ? toQColor(*fontColor, system) : system.color(group, QPalette::Text);
        // A read-only display is disabled, yet it is there to be read.
        p.setColor(group, QPalette::Text, readableOn(base, text, system.color(QPalette::Active, QPalette::Text)));
    }
    if (cache.size() >= 64)
        cache.clear();
    cache.push_back({key, p});
    return p;
}

}  // namespace

// The colours replace Base and Text only.
QPalette TEdit::builtPalette(const QWidget* self, QPalette from, const QPalette& system)
{
    const auto* box = static_cast<const TEdit*>(self);
    return boxPalette(from, system, box->m_color, box->m_fontColor);
}

void TEdit::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    m_palette.follow(this, event);
}

int TEdit::MaxLength() const
{
    const int length = QLineEdit::maxLength();
    return length >= kQtNoLimit ? 0 : length;
}

void TEdit::setMaxLength(int length)
{
    QLineEdit::setMaxLength(length <= 0 ? kQtNoLimit : length);
}

void TEdit::keyPressEvent(QKeyEvent* event)
{
    if (isAltShortcut(event)) {
        event->ignore();
        return;
    }
    const QChar original = OnKeyPress ? typedChar(event) : QChar();
    const bool paste = OnKeyPress && event->matches(QKeySequence::Paste) && !isReadOnly();
    if (original.isNull()) {
        if (paste) {
            pasteFiltered();  // Shift+Insert types no character of its own
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    QChar key = original;
    const bool ok = runEvent([&] { OnKeyPress(this, key); });
    if (!ok || key.isNull()) {
        event->accept();  // discarded: the box stays as it was
        return;
    }
    if (key == original && paste) {
        pasteFiltered();  // the filter let Ctrl+V's code through: the text it brings passes it too
        event->accept();
        return;
    }
    if (key == original) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QKeyEvent replaced = replacementFor(key, event);
    QLineEdit::keyPressEvent(&replaced);
    event->setAccepted(replaced.isAccepted());
}

QString TEdit::filtered(const QString& text)
{
    QString passed;
    for (QChar c : text) {
        QChar key = c;
        if (runEvent([&] { OnKeyPress(this, key); }) && !key.isNull() && key.isPrint())
            passed.append(key);
    }
    return passed;
}

void TEdit::pasteFiltered(QClipboard::Mode mode)
{
    const QString text = QGuiApplication::clipboard()->text(mode);
    if (!text.isEmpty())
        insert(filtered(text));
}

void TEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (!OnKeyPress || event->commitString().isEmpty()) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent passed(event->preeditString(), event->attributes());
    passed.setCommitString(filtered(event->commitString()), event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&passed);
    event->setAccepted(passed.isAccepted());
}

// The standard menu, with its paste going through the key filter.
void TEdit::contextMenuEvent(QContextMenuEvent* event)
{
    if (!OnKeyPress) {
        QLineEdit::contextMenuEvent(event);
        return;
    }
    QMenu* menu = createStandardContextMenu();
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString pasteText = QLineEdit::tr("&Paste");  // as the menu names it ("Co&lar" in Portuguese)
    for (QAction* action : menu->actions()) {
        if (action->text().section(u'\t', 0, 0) == pasteText) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, [this] { pasteFiltered(); });
        }
    }
    menu->popup(event->globalPos());
    event->accept();
}

void TEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (OnKeyPress && event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection() &&
        !isReadOnly()) {
        deselect();
        pasteFiltered(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TEdit::dropEvent(QDropEvent* event)
{
    if (!OnKeyPress || !event->mimeData()->hasText()) {
        QLineEdit::dropEvent(event);
        return;
    }
    QMimeData passed;
    passed.setText(filtered(event->mimeData()->text()));
    QDropEvent drop(event->position(), event->possibleActions(), &passed, event->buttons(), event->modifiers(),
                    event->type());
    drop.setDropAction(event->dropAction());
    QLineEdit::dropEvent(&drop);
    event->setDropAction(drop.dropAction());
    event->setAccepted(drop.isAccepted());
}

}  // namespace klv::framework
