#pragma once
// --screenshot: open the screen, let its activation load the budget, save a PNG, quit.

#include "HostWindow.h"

#include <QString>

#include <functional>

namespace klv::host {

// Window mode grabs the main window with the screen inside; dialog mode grabs the dialog and
// then closes it. Returns the process exit code (0 when the picture was saved). When failed()
// holds at the moment of the picture (the screen reported an error), nothing is saved and the
// code is 1.
int takeScreenshot(HostWindow& host, const BudgetKeys& keys, bool dialog, const QString& file,
                   const std::function<bool()>& failed = {});

}  // namespace klv::host
