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

void TDateEditPlus::SetDate(const QDate& date)
{
    if (!date.isValid() || date == ZeroDate())
        setText(QString());
    else
        setText(date.toString(kFormat));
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
