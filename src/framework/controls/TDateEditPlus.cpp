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

namespace {

// QDate::fromString(text, "dd/MM/yyyy") without its format parser for the text of a full box (two,
// two and four digits between the slashes); any other text goes through the parser.
QDate dateFromText(const QString& text)
{
    if (text.size() != 10 || text.at(2) != u'/' || text.at(5) != u'/')
        return QDate::fromString(text, kFormat);
    constexpr int kDigitAt[] = {0, 1, 3, 4, 6, 7, 8, 9};
    int digit[8] = {};
    for (int i = 0; i < 8; ++i) {
        const char16_t c = text.at(kDigitAt[i]).unicode();
        if (c < u'0' || c > u'9')
            return QDate::fromString(text, kFormat);
        digit[i] = c - u'0';
    }
    return QDate(digit[4] * 1000 + digit[5] * 100 + digit[6] * 10 + digit[7], digit[2] * 10 + digit[3],
                 digit[0] * 10 + digit[1]);
}

}  // namespace

QDate TDateEditPlus::typedDate() const
{
    return dateFromText(DisplayText());
}

bool TDateEditPlus::HoldsValidDate() const
{
    return typedDate().isValid();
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
