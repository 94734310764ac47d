#pragma once
#include "klvframework_export.h"

namespace klv::framework {
// Version of the host framework, as "MAJOR.MINOR.PATCH".
KLVFRAMEWORK_EXPORT const char* version();
}  // namespace klv::framework
