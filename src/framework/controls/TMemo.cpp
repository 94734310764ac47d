/*
 * Remembers the last reported text in m_lastText and compares it on each textChanged signal, so a
 * signal that leaves the text as it was reports nothing. Typing and setText() reach fireChange()
 * through that signal; Clear() on an empty memo calls it directly. Colour changes go through
 * m_palette, which is given builtPalette().
 */
#include "controls/TMemo.h"

#include "controls/Keys.h"
#include "services/Events.h"

#include <QApplication>

#include <utility>

namespace klv::framework {

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent), TFocusEvents(this)
{
    setTabChangesFocus(true);  // Tab moves on; a memo that wants Tab as text asks for it
    connect(this, &QPlainTextEdit::textChanged, this, &TMemo::noteTextChange);
    m_palette.begin(this, &TMemo::builtPalette,
                    [](QWidget* memo) { static_cast<TMemo*>(memo)->m_palette.putOnWaiting(memo); });
}

TMemo::~TMemo() = default;

void TMemo::setText(const QString& text)
{
    // setPlainText() would also reset the cursor and the undo history, so an equal text stops
    // here.
    if (text == toPlainText())
        return;
    setPlainText(text);
}

void TMemo::Clear()
{
    const bool wasEmpty = toPlainText().isEmpty();
    clear();
    // Empty before and after, the text equals m_lastText and noteTextChange() stays silent.
    if (wasEmpty) {
        m_lastText.clear();
        fireChange();
    }
}

QStringList TMemo::Lines() const
{
    const QString text = toPlainText();
    // split() would turn an empty text into one empty line.
    if (text.isEmpty())
        return {};
    return text.split(QLatin1Char('\n'));
}

void TMemo::setLines(const QStringList& lines)
{
    setText(lines.join(QLatin1Char('\n')));
}

void TMemo::noteTextChange()
{
    const QString now = toPlainText();
    if (now == m_lastText)
        return;
    // Stored before the handlers run: one that sets the text again is compared with this text.
    m_lastText = now;
    fireChange();
}

void TMemo::fireChange()
{
    if (OnChange)
        runEvent([this] { OnChange(this); });
    emit changed();
}

void TMemo::setColor(TColor color)
{
    m_palette.colourChanging(this);
    m_color = color;
    m_palette.apply(this);
}

// The colour replaces Base only.
QPalette TMemo::builtPalette(const QWidget* self, QPalette from, const QPalette& system)
{
    from.setColor(QPalette::Base, toQColor(static_cast<const TMemo*>(self)->m_color, system));
    return from;
}

void TMemo::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    m_palette.follow(this, event);
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    if (isAltShortcut(event)) {
        event->ignore();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

}  // namespace klv::framework
