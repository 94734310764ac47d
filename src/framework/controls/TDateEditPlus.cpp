#include "controls/TDateEditPlus.h"

namespace klv::framework {

namespace {
const QString kFormat = QStringLiteral("dd/MM/yyyy");
}

TDateEditPlus::TDateEditPlus(QWidget* parent) : TMaskEdit(parent)
{
    setEditMask(QStringLiteral("99/99/9999; "));
}

TDateEditPlus::~TDateEditPlus() = default;

QDate TDateEditPlus::typedDate() const
{
    return QDate::fromString(DisplayText(), kFormat);
}

QDate TDateEditPlus::GetDate() const
{
    const QDate date = typedDate();
    return date.isValid() ? date : ZeroDate();
}

namespace {

// dd/MM/yyyy as QDate::toString writes it, without its format parser for the years of four digits.
QString dateText(const QDate& date)
{
    int y = 0, m = 0, d = 0;
    date.getDate(&y, &m, &d);
    if (y < 1 || y > 9999)
        return date.toString(kFormat);
    const char16_t text[] = {char16_t(u'0' + d / 10),   char16_t(u'0' + d % 10),       u'/',
                             char16_t(u'0' + m / 10),   char16_t(u'0' + m % 10),       u'/',
                             char16_t(u'0' + y / 1000), char16_t(u'0' + y / 100 % 10), char16_t(u'0' + y / 10 % 10),
                             char16_t(u'0' + y % 10)};
    return QString(reinterpret_cast<const QChar*>(text), 10);
}

}  // namespace

// A box that shows the date as setting it would leave it is not set again (a masked box is set
// anew at every setText: its shown text goes through the mask).
void TDateEditPlus::SetDate(const QDate& date)
{
    const bool none = !date.isValid() || date == ZeroDate();
    const QString text = none ? QString() : dateText(date);
    const bool untouched =
        !hasFocus() && !isModified() && !hasSelectedText() && !isUndoAvailable() && !isRedoAvailable();
    const bool shown =
        none ? IsEmpty() && cursorPosition() == 0 : displayText() == text && cursorPosition() == int(text.size());
    if (untouched && shown)
        return;
    setText(text);
}

bool TDateEditPlus::CheckValidDate()
{
    const bool valid = typedDate().isValid();
    setFontColor(valid ? std::optional<TColor>(m_validColor) : std::nullopt);
    return valid;
}

QString TDateEditPlus::Text() const
{
    return IsEmpty() ? QString() : DisplayText();
}

}  // namespace klv::framework
