#include "controls/Colors.h"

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

}  // namespace klv::framework
