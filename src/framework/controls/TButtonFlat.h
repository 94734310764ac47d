#pragma once
// A flat button. Like a tool button it does not take the focus when clicked, so the box being
// edited is not left; OnClick runs through runEvent.

#include "klvframework_export.h"

#include "controls/Geometry.h"

#include <QToolButton>

#include <functional>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TButtonFlat : public QToolButton, public TControlGeometry<TButtonFlat> {
    Q_OBJECT
public:
    explicit TButtonFlat(QWidget* parent = nullptr);
    ~TButtonFlat() override;

    [[nodiscard]] QString Caption() const { return text(); }
    void setCaption(const QString& caption) { setText(caption); }
    [[nodiscard]] QString Hint() const { return toolTip(); }
    void setHint(const QString& hint) { setToolTip(hint); }
    [[nodiscard]] bool Enabled() const { return isEnabled(); }

    // Runs OnClick as a click would (only while the button is enabled).
    void Click();

    std::function<void(QObject* sender)> OnClick;
};

}  // namespace klv::framework
