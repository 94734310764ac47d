#pragma once
// A field of a record set: the column's definition plus access to its value in the current
// record. Fields live as long as their set and are never recreated by loading data, so a form
// may keep TField* members (cdsEndeNovoClieCDPAIS).

#include "klvframework_export.h"

// moc cannot parse the C++20 standard headers the data core brings in; it needs none of it.
#ifndef Q_MOC_RUN
#include "klv/data/packet.h"
#endif

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>

namespace klv::framework {

class TClientDataSet;

class KLVFRAMEWORK_EXPORT TField {
public:
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    [[nodiscard]] QString FieldName() const { return name_; }
    [[nodiscard]] klv::data::FieldType DataType() const { return def_.type; }
    [[nodiscard]] int Size() const { return def_.size; }  // characters; 0 for none
    [[nodiscard]] const klv::data::FieldDef& Def() const { return def_; }
    [[nodiscard]] int Index() const { return index_; }
    [[nodiscard]] TClientDataSet& DataSet() const { return *set_; }

    // The column title a grid or a lookup list shows; the field name unless one was given.
    [[nodiscard]] QString DisplayLabel() const { return label_.isEmpty() ? name_ : label_; }
    void setDisplayLabel(const QString& label) { label_ = label; }

    // Text of the value: empty for null; a date-time as dd/MM/yyyy (with hh:mm:ss when not midnight).
    [[nodiscard]] QString AsString() const;
    // Writes the text, cut to Size() characters (code points, never half a character). An empty
    // text stores null, as a cleared field. A date-time field takes dd/MM/yyyy[ hh:mm[:ss]] or
    // the ISO form. Throws EDatabaseError when the set is not in edit or insert mode.
    void setAsString(const QString& text);
    // setAsString(source.AsString()), without turning a text of the source into a QString and
    // back when nothing in it would change on the way (a text in valid UTF-8 or a null).
    void setAsStringOf(const TField& source);

    // Text for editing / for display: through OnGetText when set (the handler starts from an
    // empty text), AsString otherwise.
    [[nodiscard]] QString Text() const;
    [[nodiscard]] QString DisplayText() const;
    // Through OnSetText when set, setAsString otherwise.
    void setText(const QString& text);

    // A null date-time reads as the date-time zero, 30 December 1899 00:00.
    [[nodiscard]] QDateTime AsDateTime() const;
    // AsDateTime().date() without the local time the date-time is built in (a time-zone look-up).
    [[nodiscard]] QDate AsDate() const;
    // An invalid QDateTime stores null.
    void setAsDateTime(const QDateTime& value);

    // QString for text, QDateTime for a date-time, an invalid QVariant for null.
    [[nodiscard]] QVariant Value() const;
    void setValue(const QVariant& value);

    [[nodiscard]] const klv::data::Value& RawValue() const;
    void setRawValue(klv::data::Value value);

    void Clear();
    [[nodiscard]] bool IsNull() const;

    // Asks the controls bound to this field (a grid column) to take the focus.
    void FocusControl();

    // Handlers run by Text()/DisplayText() and setText(); not wrapped: exceptions go to the caller.
    std::function<void(TField& sender, QString& text, bool displayText)> OnGetText;
    std::function<void(TField& sender, const QString& text)> OnSetText;

private:
    friend class TClientDataSet;
    TField(TClientDataSet* set, int index, klv::data::FieldDef def);

    QString getText(bool displayText) const;

    TClientDataSet* set_;
    int index_;
    klv::data::FieldDef def_;
    QString name_;
    QString label_;
};

}  // namespace klv::framework
