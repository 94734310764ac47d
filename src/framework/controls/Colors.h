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

// What a control's palette waits with (see PaletteBatch): the palette it was made with, and the
// application's palette for it when its colours were last set.
struct WaitingPalette {
    QPalette made;
    QPalette system;
};

// While one lives (GUI thread), the framework's coloured controls made meanwhile put on their
// palettes once, when the last one ends, in the colours they hold then: a form makes its boxes
// and gives them their design colours at once, and each would otherwise build, resolve and
// propagate a palette for its default colour first. Each ends with the palette it would have
// had (built from the palette it was made with, as its colours say); until then it shows the
// palette it inherits, so nothing may read the controls' palettes before the batch ends.
// (Each is built as its last colour setting would have built it: from the application's palette
// of that moment.)
class KLVFRAMEWORK_EXPORT PaletteBatch {
public:
    PaletteBatch();
    ~PaletteBatch();
    PaletteBatch(const PaletteBatch&) = delete;
    PaletteBatch& operator=(const PaletteBatch&) = delete;

    // Asked by a control as it is made: false when no batch is in force (it puts its palette on
    // at once); true when one is, and then apply runs on the control (if it still exists) when
    // the batch ends.
    [[nodiscard]] static bool keepWaiting(QWidget* control, void (*apply)(QWidget*));
    // Whether a waiting control still inherits the palette it was made with (made: that palette;
    // now: the control's palette): while it does, its colours may keep waiting; once it does not
    // (it was moved under other parents, or theirs changed), the waiting palette goes on before
    // its colour changes, as it would have stood at once.
    [[nodiscard]] static bool stillInherits(const QPalette& made, const QPalette& now);
};

}  // namespace klv::framework
