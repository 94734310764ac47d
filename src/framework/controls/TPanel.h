#pragma once
// A panel: a plain framed container placed at a fixed position.

#include "klvframework_export.h"

#include "controls/Geometry.h"

#include <QFrame>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TPanel : public QFrame, public TControlGeometry<TPanel> {
    Q_OBJECT
public:
    explicit TPanel(QWidget* parent = nullptr);
    ~TPanel() override;

    [[nodiscard]] bool Visible() const { return isVisibleTo(parentWidget()); }
};

}  // namespace klv::framework
