#pragma once
// Keys the text boxes leave to the form.

#include <QKeyEvent>

namespace klv::framework {

// Alt+letter belongs to the labels' mnemonics (and the menus): a text box never types it. AltGr,
// which some keyboards report as Ctrl+Alt, still types its character.
[[nodiscard]] inline bool isAltShortcut(const QKeyEvent* event)
{
    const auto mods = event->modifiers();
    return (mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) && !event->text().isEmpty();
}

}  // namespace klv::framework
