#include "dataset/TField.h"

#include "dataset/FieldText.h"
#include "dataset/TClientDataSet.h"
#include "services/Abort.h"

#include "klv/data/utf8.h"

namespace klv::framework {

using klv::data::FieldType;
using Datum = klv::data::Value;  // TField::Value() is the variant accessor

TField::TField(TClientDataSet* set, int index, klv::data::FieldDef def)
    : set_(set), index_(index), def_(std::move(def)), name_(QString::fromStdString(def_.name))
{
}

const Datum& TField::RawValue() const
{
    return set_->fieldValue(index_);
}

void TField::setRawValue(Datum value)
{
    if (value.isDateTime() && def_.type != FieldType::DateTime)
        value = Datum(detail::dateTimeText(value.dateTime()).toStdString());
    if (value.isText() && def_.type == FieldType::DateTime) {
        setAsString(QString::fromStdString(value.text()));
        return;
    }
    if (value.isText() && def_.size > 0 && value.text().size() > static_cast<std::size_t>(def_.size))
        value = Datum(klv::data::utf8Truncate(value.text(), static_cast<std::size_t>(def_.size)));
    set_->writeField(*this, std::move(value));
}

QString TField::AsString() const
{
    const Datum& v = RawValue();
    if (v.isText())
        return QString::fromStdString(v.text());
    if (v.isDateTime())
        return detail::dateTimeText(v.dateTime());
    return {};
}

void TField::setAsString(const QString& text)
{
    if (text.isEmpty()) {
        setRawValue(Datum());
        return;
    }
    if (def_.type == FieldType::DateTime) {
        const auto dt = detail::parseDateTimeText(text);
        if (!dt)
            throw EDatabaseError(
                QStringLiteral("'%1' não é uma data válida para o campo %2.").arg(text, name_).toStdString());
        setRawValue(Datum(*dt));
        return;
    }
    // A box stored back with the text its field holds already (a walk over the records stores
    // every box at every record) is told by comparing, without converting the text.
    if (set_->holdsTextAsWritten(*this, text))
        return;
    setRawValue(Datum(text.toStdString()));  // cut to the width there
}

void TField::setAsStringOf(const TField& source)
{
    const Datum& value = source.RawValue();
    if (def_.type != FieldType::DateTime) {
        // An empty text reads as the empty text, which stores null, as a null does.
        if (value.isNull() || (value.isText() && value.text().empty())) {
            setRawValue(Datum());
            return;
        }
        // Valid UTF-8 comes back from a QString byte for byte; setRawValue cuts it to the width.
        if (value.isText() && klv::data::utf8Valid(value.text())) {
            setRawValue(value);
            return;
        }
    }
    setAsString(source.AsString());
}

QString TField::getText(bool displayText) const
{
    if (OnGetText) {
        QString text;
        OnGetText(const_cast<TField&>(*this), text, displayText);
        return text;
    }
    return AsString();
}

QString TField::Text() const
{
    return getText(false);
}

QString TField::DisplayText() const
{
    return getText(true);
}

void TField::setText(const QString& text)
{
    if (OnSetText)
        OnSetText(*this, text);
    else
        setAsString(text);
}

QDateTime TField::AsDateTime() const
{
    const Datum& v = RawValue();
    if (v.isDateTime())
        return detail::toQDateTime(v.dateTime());
    if (v.isText()) {
        const QString text = QString::fromStdString(v.text());
        if (const auto dt = detail::parseDateTimeText(text))
            return detail::toQDateTime(*dt);
        throw EDatabaseError(QStringLiteral("'%1' não é uma data válida (campo %2).").arg(text, name_).toStdString());
    }
    return detail::toQDateTime(klv::data::DateTime{});
}

// A morning time is never moved to another day by the local time zone (a gap in the local time
// moves it forward by an hour or two), so its date needs no local date-time built around it.
// An empty field reads as the date-time zero, a midnight: its date likewise.
QDate TField::AsDate() const
{
    const Datum& v = RawValue();
    if (!v.isText()) {
        const klv::data::DateTime dt = v.isDateTime() ? v.dateTime() : klv::data::DateTime{};
        if (dt.hour >= 0 && dt.hour < 12 && dt.minute >= 0 && dt.minute < 60 && dt.second >= 0 && dt.second < 60)
            return QDate(dt.year, dt.month, dt.day);
    }
    return AsDateTime().date();
}

void TField::setAsDateTime(const QDateTime& value)
{
    if (!value.isValid()) {
        setRawValue(Datum());
        return;
    }
    const klv::data::DateTime dt = detail::fromQDateTime(value);
    if (def_.type == FieldType::DateTime)
        setRawValue(Datum(dt));
    else
        setAsString(detail::dateTimeText(dt));
}

QVariant TField::Value() const
{
    const Datum& v = RawValue();
    if (v.isText())
        return QString::fromStdString(v.text());
    if (v.isDateTime())
        return detail::toQDateTime(v.dateTime());
    return {};
}

void TField::setValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        setRawValue(Datum());
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: setAsDateTime(value.toDateTime()); return;
    case QMetaType::QDate: setAsDateTime(value.toDate().startOfDay()); return;
    default: setAsString(value.toString());
    }
}

void TField::Clear()
{
    setRawValue(Datum());
}

bool TField::IsNull() const
{
    return RawValue().isNull();
}

void TField::FocusControl()
{
    set_->requestFocus(this);
}

}  // namespace klv::framework
