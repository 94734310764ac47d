#pragma once
// A group box: a plain container placed at a fixed position.

#include "klvframework_export.h"

#include "controls/Geometry.h"

#include <QGroupBox>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TGroupBox : public QGroupBox, public TControlGeometry<TGroupBox> {
    Q_OBJECT
public:
    explicit TGroupBox(QWidget* parent = nullptr);
    ~TGroupBox() override;

    [[nodiscard]] QString Caption() const { return title(); }
    void setCaption(const QString& caption) { setTitle(caption); }
    [[nodiscard]] bool Visible() const { return isVisibleTo(parentWidget()); }
};

}  // namespace klv::framework
