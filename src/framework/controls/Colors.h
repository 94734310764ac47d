#pragma once
// The named colours the screens use. A box's colour carries meaning: clInfoBk marks a box that
// must be filled, clWindow an optional one, clBtnFace a read-only display. Code reads the colour
// back to decide, so it is kept as a name and only mapped onto the palette when painted.

#include "klvframework_export.h"

#include <QColor>
#include <QPalette>

class QEvent;
class QWidget;

#include <optional>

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

// A coloured control's own palette, built by `build` from the palette it starts from and the
// application's palette for it: put on at once, or, for a control made while a PaletteBatch
// lasts, once when the batch ends, in the colours the control holds then. The control (`self`
// everywhere: the object whose member this is) calls these as its colours change.
class KLVFRAMEWORK_EXPORT ControlPalette {
public:
    using Build = QPalette (*)(const QWidget* self, QPalette from, const QPalette& system);

    // Once the control is made, its colours at their first values; putOnWaiting calls the
    // control's own putOnWaiting when the batch ends.
    void begin(QWidget* self, Build build, void (*putOnWaiting)(QWidget*));
    // Before a colour changes: a waiting palette is to be built as this setting would build it
    // (with the application's palette of now), unless the control no longer inherits what it was
    // made with: then it goes on now, as it would have stood.
    void colourChanging(QWidget* self);
    // After a colour changed: the palette goes on now, or when the batch ends.
    void apply(QWidget* self);
    // The batch ended: the palette kept waiting goes on.
    void putOnWaiting(QWidget* self);
    // From the control's changeEvent: a palette or style change is followed as it comes.
    void follow(QWidget* self, const QEvent* event);

private:
    struct Waiting {
        QPalette made;    // the palette the control was made with
        QPalette system;  // the application's palette for it when its colours were last set
    };
    Build build_ = nullptr;
    std::optional<Waiting> waits_;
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
