#include "controls/TMaskEdit.h"

namespace klv::framework {

namespace {

bool isMaskSlot(QChar c)
{
    static const QString kSlotChars = QStringLiteral("AaNnXx90DdHhBb#");
    return kSlotChars.contains(c);
}

bool isCaseMarker(QChar c)
{
    return c == QLatin1Char('>') || c == QLatin1Char('<') || c == QLatin1Char('!');
}

}  // namespace

TMaskEdit::TMaskEdit(QWidget* parent) : TEdit(parent)
{
}

TMaskEdit::~TMaskEdit() = default;

void TMaskEdit::setEditMask(const QString& mask)
{
    if (mask == inputMask())
        return;
    layOutWaitingText();  // a masked box's text is read from what it shows
    const QString typed = Text();

    // Read the mask the way QLineEdit does: the part before the first ';' holds the positions,
    // the character after it is the blank.
    m_slots.clear();
    m_blank = QLatin1Char(' ');
    QString positions = mask;
    const qsizetype delimiter = mask.indexOf(QLatin1Char(';'));
    if (delimiter >= 0) {
        positions = mask.left(delimiter);
        if (delimiter + 1 < mask.size())
            m_blank = mask.at(delimiter + 1);
    }
    bool escaped = false;
    for (QChar c : positions) {
        if (escaped) {
            m_slots.append(false);
            escaped = false;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (!isCaseMarker(c)) {
            m_slots.append(isMaskSlot(c));
        }
    }

    // A mask sets the box's length limit to its own length, and removing it lifts the limit
    // altogether: the limit of the plain box is kept aside meanwhile and put back.
    if (inputMask().isEmpty())
        m_plainMaxLength = maxLength();
    setInputMask(mask);
    if (mask.isEmpty())
        QLineEdit::setMaxLength(m_plainMaxLength);
    setText(typed);
}

void TMaskEdit::textSetByProgram()
{
    if (inputMask().isEmpty())
        return;
    const QString shown = displayText();
    for (qsizetype i = 0; i < shown.size() && i < m_slots.size(); ++i) {
        if (m_slots.at(i) && shown.at(i) == m_blank) {
            setCursorPosition(int(i));
            return;
        }
    }
}

QString TMaskEdit::Text() const
{
    if (inputMask().isEmpty())
        return TEdit::Text();
    const QString shown = displayText();
    QString typed;
    for (qsizetype i = 0; i < shown.size() && i < m_slots.size(); ++i) {
        if (m_slots.at(i) && shown.at(i) != m_blank)
            typed.append(shown.at(i));
    }
    return typed;
}

}  // namespace klv::framework
