#pragma once
// The named colours the screens use. A box's colour carries meaning: clInfoBk marks a box that
// must be filled, clWindow an optional one, clBtnFace a read-only display. Code reads the colour
// back to decide, so it is kept as a name and only mapped onto the palette when painted.

#include "klvframework_export.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace klv::framework {

enum TColor {
    clWindow,      // the palette's Base: an ordinary, optional box
    clInfoBk,      // the palette's ToolTipBase: a box that must be filled
    clBtnFace,     // the palette's Button: a read-only display
    clWindowText,  // the palette's Text
    clBlue,
    clRed,
};

// The palette role a system colour stands for; QPalette::NoRole for a fixed colour (clBlue, clRed).
[[nodiscard]] KLVFRAMEWORK_EXPORT QPalette::ColorRole paletteRole(TColor color);

// The colour to paint with, taken from palette for the system colours.
[[nodiscard]] KLVFRAMEWORK_EXPORT QColor toQColor(TColor color, const QPalette& palette);

// The contrast ratio of two colours as accessibility guidelines measure it: 1 (equal) to 21.
[[nodiscard]] KLVFRAMEWORK_EXPORT double contrastRatio(const QColor& a, const QColor& b);
// The least contrast at which ordinary text counts as readable.
inline constexpr double kReadableContrast = 4.5;
// text when it is readable on background; otherwise fallback when that is; otherwise black or
// white, whichever reads better.
[[nodiscard]] KLVFRAMEWORK_EXPORT QColor readableOn(const QColor& background, const QColor& text,
                                                    const QColor& fallback);

// Gives w the palette p, unless p holds just the colours w shows already without a palette of
// its own: the boxes of a form mostly keep the default colours, and then they share the one
// palette they inherit instead of each building, resolving and propagating its own.
KLVFRAMEWORK_EXPORT void setPaletteUnlessInherited(QWidget* w, const QPalette& p);

}  // namespace klv::framework
