/*
 * Passes index changes of a non-editable combo box on to OnChange through runEvent.
 */
#include "controls/TComboBox.h"

#include "services/Events.h"

namespace klv::framework {

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent), TFocusEvents(this)
{
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        // Read at each signal, so a handler may be assigned after construction.
        if (OnChange)
            runEvent([this] { OnChange(this); });
    });
}

TComboBox::~TComboBox() = default;

}  // namespace klv::framework
