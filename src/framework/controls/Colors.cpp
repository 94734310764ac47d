/*
 * Turns the screens' named colours into palette colours, picks readable text, and decides when a
 * control's palette is put on. ControlPalette::begin asks PaletteBatch whether a batch is in
 * force: without one the palette is built at once, with one the starting palettes are kept in
 * waits_ and the control is queued. The outermost batch's destructor then runs the queue. A colour
 * change needs colourChanging before it and apply after it.
 */
#include "controls/Colors.h"

#include <QApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

namespace klv::framework {

QPalette::ColorRole paletteRole(TColor color)
{
    switch (color) {
    case clWindow: return QPalette::Base;
    case clInfoBk: return QPalette::ToolTipBase;
    case clBtnFace: return QPalette::Button;
    case clWindowText: return QPalette::Text;
    case clBlue:
    case clRed: break;
    }
    return QPalette::NoRole;
}

QColor toQColor(TColor color, const QPalette& palette)
{
    switch (color) {
    case clBlue: return QColor(Qt::blue);
    case clRed: return QColor(Qt::red);
    default: break;
    }
    // The Active group is read whatever the widget's state, so a disabled or inactive control gets
    // the same colour.
    return palette.color(QPalette::Active, paletteRole(color));
}

namespace {

double linear(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance goes on top, so argument order does not matter: black and white give (1
    // + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& background, const QColor& text, const QColor& fallback)
{
    if (contrastRatio(background, text) >= kReadableContrast)
        return text;
    if (contrastRatio(background, fallback) >= kReadableContrast)
        return fallback;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // One of the two always passes 4.5: at the worst background, luminance about 0.18, both reach
    // about 4.58.
    return contrastRatio(background, black) >= contrastRatio(background, white) ? black : white;
}

void setPaletteUnlessInherited(QWidget* w, const QPalette& p)
{
    if (!w->testAttribute(Qt::WA_SetPalette) && p == w->palette())
        return;
    w->setPalette(p);
}

namespace {

struct WaitingControl {
    QPointer<QWidget> control;
    void (*apply)(QWidget*);
};

// The batch in force on the GUI thread and the controls waiting for its end.
struct PaletteBatchState {
    int depth = 0;
    QList<WaitingControl> waiting;
};

PaletteBatchState& paletteBatch()
{
    static PaletteBatchState state;
    return state;
}

}  // namespace

PaletteBatch::PaletteBatch()
{
    ++paletteBatch().depth;
}

PaletteBatch::~PaletteBatch()
{
    PaletteBatchState& batch = paletteBatch();
    if (--batch.depth > 0)
        return;
    // Emptied before the calls, so a batch opened by one of them queues into a fresh list and not
    // the one being walked.
    const QList<WaitingControl> waiting = std::exchange(batch.waiting, {});
    for (const WaitingControl& w : waiting)
        if (w.control)
            w.apply(w.control);
}

bool PaletteBatch::stillInherits(const QPalette& made, const QPalette& now)
{
    // Palette equality compares the brushes, not which roles were set explicitly, so the masks are
    // compared as well.
    return made.resolveMask() == now.resolveMask() && made == now;
}

void ControlPalette::begin(QWidget* self, Build build, void (*putOnWaiting)(QWidget*))
{
    build_ = build;
    if (PaletteBatch::keepWaiting(self, putOnWaiting))
        waits_ = Waiting{self->palette(), QApplication::palette(self)};
    else
        apply(self);
}

void ControlPalette::colourChanging(QWidget* self)
{
    if (!waits_)
        return;
    // While it still inherits, only the system palette is refreshed and the wait goes on.
    // Otherwise waits_ is emptied, so the apply() after the change takes effect at once.
    if (PaletteBatch::stillInherits(waits_->made, self->palette()))
        waits_->system = QApplication::palette(self);
    else
        putOnWaiting(self);
}

void ControlPalette::apply(QWidget* self)
{
    if (!waits_)  // else put on when the batch ends, in the colours the control holds then
        setPaletteUnlessInherited(self, build_(self, self->palette(), QApplication::palette(self)));
}

// Built from the palette the control was made with, in its last colours, the palette is the one
// its first palette and each colour set since would have left it with.
void ControlPalette::putOnWaiting(QWidget* self)
{
    // Empty when colourChanging or follow put the palette on early; the batch's later call then
    // does nothing.
    if (!waits_)
        return;
    const Waiting waited = *std::exchange(waits_, std::nullopt);
    setPaletteUnlessInherited(self, build_(self, waited.made, waited.system));
}

void ControlPalette::follow(QWidget* self, const QEvent* event)
{
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::StyleChange) {
        putOnWaiting(self);  // as it would stand by now, then followed as always
        apply(self);
    }
}

bool PaletteBatch::keepWaiting(QWidget* control, void (*apply)(QWidget*))
{
    PaletteBatchState& batch = paletteBatch();
    if (batch.depth == 0)
        return false;
    batch.waiting.append({control, apply});
    return true;
}

}  // namespace klv::framework
