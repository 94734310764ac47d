/*
 * Gives the framework's version as a literal that callers must not free.
 */
#include "Version.h"

namespace klv::framework {
const char* version()
{
    return "0.1.0";
}
}  // namespace klv::framework
