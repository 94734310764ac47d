#pragma once
// --screenshot: open the screen, let its activation load the budget, save a PNG, quit.

#include "HostWindow.h"

#include <QString>

namespace klv::host {

// Window mode grabs the main window with the screen inside; dialog mode grabs the dialog and
// then closes it. Returns the process exit code (0 when the picture was saved).
int takeScreenshot(HostWindow& host, const BudgetKeys& keys, bool dialog, const QString& file);

}  // namespace klv::host
