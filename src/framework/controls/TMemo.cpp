#include "controls/TMemo.h"

#include "controls/Keys.h"
#include "services/Events.h"

#include <QApplication>

namespace klv::framework {

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent), TFocusEvents(this)
{
    setTabChangesFocus(true);  // Tab moves on; a memo that wants Tab as text asks for it
    connect(this, &QPlainTextEdit::textChanged, this, &TMemo::noteTextChange);
    applyPalette();
}

TMemo::~TMemo() = default;

void TMemo::setText(const QString& text)
{
    if (text == toPlainText())
        return;
    setPlainText(text);
}

void TMemo::Clear()
{
    const bool wasEmpty = toPlainText().isEmpty();
    clear();
    if (wasEmpty) {
        m_lastText.clear();
        fireChange();
    }
}

QStringList TMemo::Lines() const
{
    const QString text = toPlainText();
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
    m_color = color;
    applyPalette();
}

void TMemo::applyPalette()
{
    QPalette p = palette();
    p.setColor(QPalette::Base, toQColor(m_color, QApplication::palette(this)));
    setPaletteUnlessInherited(this, p);
}

void TMemo::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange)
        applyPalette();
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
