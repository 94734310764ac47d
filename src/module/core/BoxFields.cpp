#include "core/BoxFields.h"

#include "dataset/LocalTime.h"
#include "services/Strings.h"

#include <QDate>

namespace Cli_klv40317 {

using namespace klv::framework;

namespace {

// Address type items of the combo box.
constexpr int kTipoVazio = 0;
constexpr int kTipoComercial = 1;
constexpr int kTipoResidencial = 2;

}  // namespace

const QString& BoxField::fieldText() const
{
    const klv::data::Value& stored = field->RawValue();
    if (!stored.isText()) {
        hasConverted_ = false;
        converted_ = field->AsString();
        return converted_;
    }
    if (!hasConverted_ || convertedFrom_ != stored.text()) {
        convertedFrom_ = stored.text();
        converted_ = QString::fromStdString(convertedFrom_);
        hasConverted_ = true;
    }
    return converted_;
}

QString boxText(const BoxField& entry)
{
    switch (entry.kind) {
    case BoxField::Text:
    case BoxField::NameDisplay: return static_cast<const TEdit*>(entry.box)->Text();
    case BoxField::Memo: return static_cast<const TMemo*>(entry.box)->Text();
    case BoxField::Date:
    case BoxField::AddressType: break;
    }
    return {};
}

void fillBox(const BoxField& entry)
{
    switch (entry.kind) {
    case BoxField::Date:
        // A record without a birth date reads as the zero date, which the box shows empty.
        static_cast<TDateEditPlus*>(entry.box)->SetDate(entry.field->AsDate());
        break;
    case BoxField::AddressType: {
        const QString tipo = entry.field->AsString();
        static_cast<TComboBox*>(entry.box)->setItemIndex(EmptyString(tipo) ? kTipoVazio
                                                         : tipo == u"C"    ? kTipoComercial
                                                                           : kTipoResidencial);
        break;
    }
    case BoxField::Memo: static_cast<TMemo*>(entry.box)->setText(entry.field->AsString()); break;
    case BoxField::Text:
    case BoxField::NameDisplay: {
        static_cast<TEdit*>(entry.box)->setText(entry.fieldText());  // only a change is laid out
        break;
    }
    }
}

void storeBox(const BoxField& entry)
{
    switch (entry.kind) {
    case BoxField::Date: {
        // "No date" is kept as no date, never as the zero date itself.
        const QDate date = static_cast<TDateEditPlus*>(entry.box)->GetDate();
        if (date == TDateEditPlus::ZeroDate())
            entry.field->Clear();
        else
            entry.field->setAsDateTime(localStartOfDay(date));
        break;
    }
    case BoxField::AddressType:
        // The empty item and no choice at all are both stored as residential.
        entry.field->setAsString(static_cast<TComboBox*>(entry.box)->ItemIndex() == kTipoComercial
                                     ? QStringLiteral("C")
                                     : QStringLiteral("R"));
        break;
    case BoxField::Text:
    case BoxField::Memo: entry.field->setAsString(boxText(entry)); break;
    case BoxField::NameDisplay: break;  // the names reach the record through the lookups only
    }
}

}  // namespace Cli_klv40317
