/*
 * Keeps one Qt translator installed for the current locale and remembers its locale name between
 * calls, so a repeat for the same locale does nothing.
 */
#include "app/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace klv::framework {

bool installToolkitTranslations()
{
    static QPointer<QTranslator> current;
    static QString currentLocale;
    auto* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString locale = QLocale().name();
    // The translator is a child of the application, so current is null once that application is
    // gone.
    if (current && currentLocale == locale)
        return true;
    // The old one goes first, so a failed load leaves no translation from here.
    if (current) {
        QCoreApplication::removeTranslator(current);
        delete current.data();
    }
    // qtbase holds the widgets' and the command-line parser's texts.
    auto* translator = new QTranslator(app);
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    current = translator;
    currentLocale = locale;
    return true;
}

}  // namespace klv::framework
