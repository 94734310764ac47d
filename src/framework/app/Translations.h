#pragma once
// The toolkit's own texts (context menus, standard buttons, command-line help) in the operator's
// language: Qt's translations, as Debian installs them, for the locale in force.

#include "klvframework_export.h"

namespace klv::framework {

// Installs Qt's translations for QLocale() in place of those of an earlier call. True when a
// translation is in force; false when the locale has none (C, or Qt's translations are not
// installed). Needs the QCoreApplication.
KLVFRAMEWORK_EXPORT bool installToolkitTranslations();

}  // namespace klv::framework
