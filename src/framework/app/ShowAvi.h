#pragma once
// The busy indicator shown over a form while the user-interface thread waits for the server.

#include "klvframework_export.h"

class QWidget;

namespace klv::framework {

// Shows "Aguarde..." with a busy bar over form (nullptr: the main form, else the active window)
// and paints it at once, since the caller then blocks. While a modal window other than form is
// open (a screen shown as a dialog over the main form) the indicator covers that window
// instead, where the operator is looking. kind names the animation the caller wants
// (6: progress); every kind shows the same indicator. A second call moves it.
KLVFRAMEWORK_EXPORT void ActiveShowAvi(QWidget* form, int kind);
// Hides the indicator; nothing happens when none is shown.
KLVFRAMEWORK_EXPORT void DeactiveShowAvi();
// The indicator while it is shown, else nullptr.
[[nodiscard]] KLVFRAMEWORK_EXPORT QWidget* busyIndicator();

// The indicator for a scope: shown when made (ActiveShowAvi), hidden when the scope ends, by an
// exception too (DeactiveShowAvi).
class BusyIndicator {
public:
    BusyIndicator(QWidget* form, int kind) { ActiveShowAvi(form, kind); }
    ~BusyIndicator() { DeactiveShowAvi(); }
    BusyIndicator(const BusyIndicator&) = delete;
    BusyIndicator& operator=(const BusyIndicator&) = delete;
};

}  // namespace klv::framework
