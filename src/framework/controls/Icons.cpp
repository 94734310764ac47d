/*
 * Looks icons up by a text key in one shared hash and asks the style or the icon theme only on a
 * miss.
 */
#include "controls/Icons.h"

#include <QApplication>
#include <QHash>
#include <QString>

namespace klv::framework::detail {

namespace {

// Kept until the application object goes (icons hold pixmaps, which need it); a later
// application starts a new cache.
QHash<QString, QIcon>* cache()
{
    static QHash<QString, QIcon>* icons = nullptr;
    if (!icons) {
        icons = new QHash<QString, QIcon>;
        // Runs as the application object is destroyed; the null pointer makes the next call build
        // a new hash and register this cleanup again.
        qAddPostRoutine([] {
            delete icons;
            icons = nullptr;
        });
    }
    return icons;
}

template <class Make> QIcon cached(const QString& key, Make make)
{
    QHash<QString, QIcon>& icons = *cache();
    auto it = icons.constFind(key);
    // A null icon is stored too, so a missing name is not looked up again.
    if (it == icons.cend())
        it = icons.insert(key, make());
    return *it;
}

}  // namespace

QIcon standardIcon(QStyle::StandardPixmap which)
{
    QStyle* style = QApplication::style();
    // The style's name in the key keeps one style's icons from being returned under another.
    return cached(QStringLiteral("style:%1:%2").arg(style->name()).arg(int(which)),
                  [&] { return style->standardIcon(which); });
}

QIcon themeIcon(const char* name)
{
    const QString theme = QString::fromLatin1(name);
    return cached(QStringLiteral("theme:%1:%2").arg(QIcon::themeName(), theme),
                  [&] { return QIcon::fromTheme(theme); });
}

}  // namespace klv::framework::detail
