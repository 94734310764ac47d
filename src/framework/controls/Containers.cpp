/*
 * Builds thin Qt subclasses for a group box, a panel and a flat button; only the button adds
 * behaviour, passing its clicks to OnClick through runEvent.
 */
#include "controls/TButtonFlat.h"
#include "controls/TGroupBox.h"
#include "controls/TPanel.h"

#include "services/Events.h"

namespace klv::framework {

TGroupBox::TGroupBox(QWidget* parent) : QGroupBox(parent)
{
}
TGroupBox::~TGroupBox() = default;

TPanel::TPanel(QWidget* parent) : QFrame(parent)
{
}
TPanel::~TPanel() = default;

TButtonFlat::TButtonFlat(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            runEvent([this] { OnClick(this); });
    });
}

TButtonFlat::~TButtonFlat() = default;

void TButtonFlat::Click()
{
    // click() emits clicked, so a call from code reaches OnClick the way a mouse click does.
    if (isEnabled())
        click();
}

}  // namespace klv::framework
