#pragma once
// Every framework event handler runs through runEvent: an abort ends the handler silently,
// any other exception is shown to the operator as an error. Nothing escapes into Qt's
// event loop.

#include "klvframework_export.h"

#include <functional>

namespace klv::framework {

// Runs fn; returns false when it ended by an exception (abort or error), true otherwise.
KLVFRAMEWORK_EXPORT bool runEvent(const std::function<void()>& fn);

}  // namespace klv::framework
