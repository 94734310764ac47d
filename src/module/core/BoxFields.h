#pragma once
// A box of the screen and the record field it shows: the one mapping both tabs fill their boxes
// from and write the record back by (the client tab's clientBoxes(), the interlocutor tab's
// detail boxes). The kind follows from the box's class, so a box and its kind always fit.

#include "controls/TComboBox.h"
#include "controls/TDateEditPlus.h"
#include "controls/TEdit.h"
#include "controls/TMemo.h"
#include "dataset/TField.h"

#include <QString>

#include <string>

namespace Cli_klv40317 {

struct BoxField {
    enum Kind {
        Text,         // a TEdit or TMaskEdit: its text (a mask's literals left out)
        Memo,         // a TMemo: its whole text
        Date,         // a TDateEditPlus: an empty box is the zero date, stored as no date
        AddressType,  // the address type's combo box: the empty item, commercial "C", residential "R"
        NameDisplay,  // a TEdit showing a name the lookups write into the record: filled, never stored
    };

    BoxField(klv::framework::TEdit* edit, klv::framework::TField* f, Kind k = Text) : box(edit), field(f), kind(k) {}
    BoxField(klv::framework::TMemo* memo, klv::framework::TField* f) : box(memo), field(f), kind(Memo) {}
    BoxField(klv::framework::TDateEditPlus* date, klv::framework::TField* f) : box(date), field(f), kind(Date) {}
    BoxField(klv::framework::TComboBox* combo, klv::framework::TField* f) : box(combo), field(f), kind(AddressType) {}

    QWidget* box;
    klv::framework::TField* field;
    Kind kind;

    // The field's text as a Text or NameDisplay box shows it (AsString), converted again only
    // when the stored text differs from the one last converted.
    [[nodiscard]] const QString& fieldText() const;

private:
    mutable std::string convertedFrom_;
    mutable QString converted_;
    mutable bool hasConverted_ = false;
};

// The text of a Text, Memo or NameDisplay box (empty for the others).
[[nodiscard]] QString boxText(const BoxField& entry);
// The field's value into the box.
void fillBox(const BoxField& entry);
// The box into the field (a NameDisplay is left alone: names reach the record by the lookups).
void storeBox(const BoxField& entry);

}  // namespace Cli_klv40317
