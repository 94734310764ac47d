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
    if (PaletteBatch::keepWaiting(this, [](QWidget* memo) { static_cast<TMemo*>(memo)->applyWaitingPalette(); }))
        m_paletteWaits = WaitingPalette{palette(), QApplication::palette(this)};
    else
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
    if (m_paletteWaits) {  // built as this setting would build it, or put on now (see TEdit)
        if (PaletteBatch::stillInherits(m_paletteWaits->made, palette()))
            m_paletteWaits->system = QApplication::palette(this);
        else
            applyWaitingPalette();
    }
    m_color = color;
    applyPalette();
}

void TMemo::applyPalette()
{
    if (!m_paletteWaits)  // else put on when the batch ends, in the colour the memo holds then
        putOnPalette(palette(), QApplication::palette(this));
}

// The colour replaces Base only: from the palette the memo was made with, in its last colour.
void TMemo::applyWaitingPalette()
{
    if (!m_paletteWaits)
        return;
    const WaitingPalette waited = *std::exchange(m_paletteWaits, std::nullopt);
    putOnPalette(waited.made, waited.system);
}

void TMemo::putOnPalette(QPalette p, const QPalette& system)
{
    p.setColor(QPalette::Base, toQColor(m_color, system));
    setPaletteUnlessInherited(this, p);
}

void TMemo::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange) {
        applyWaitingPalette();  // as it would stand by now, then followed as always
        applyPalette();
    }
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
