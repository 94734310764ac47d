#include "controls/Colors.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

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
    return contrastRatio(background, black) >= contrastRatio(background, white) ? black : white;
}

void setPaletteUnlessInherited(QWidget* w, const QPalette& p)
{
    if (!w->testAttribute(Qt::WA_SetPalette) && p == w->palette())
        return;
    w->setPalette(p);
}

}  // namespace klv::framework
