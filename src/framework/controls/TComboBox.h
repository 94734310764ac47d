#pragma once
// A fixed drop-down list: the operator chooses one of its items and cannot type a text of
// their own. OnChange runs once for every change of the chosen item, by the operator or by code.

#include "klvframework_export.h"

#include "controls/FocusEvents.h"
#include "controls/Geometry.h"

#include <QComboBox>

#include <functional>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TComboBox : public QComboBox, public TFocusEvents, public TControlGeometry<TComboBox> {
    Q_OBJECT
public:
    explicit TComboBox(QWidget* parent = nullptr);
    ~TComboBox() override;

    // -1 when nothing is chosen.
    [[nodiscard]] int ItemIndex() const { return currentIndex(); }
    void setItemIndex(int index) { setCurrentIndex(index); }
    [[nodiscard]] QString Text() const { return currentText(); }
    [[nodiscard]] bool Enabled() const { return isEnabled(); }

    std::function<void(QObject* sender)> OnChange;
};

}  // namespace klv::framework
