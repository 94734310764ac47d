#pragma once
// A page of a TPageControl. A disabled sheet's tab cannot be chosen and its controls cannot be
// used. OnEnter runs when the focus enters the sheet from a control outside it.

#include "klvframework_export.h"

#include "controls/FocusEvents.h"
#include "controls/Geometry.h"

#include <QWidget>

namespace klv::framework {

class TPageControl;

class KLVFRAMEWORK_EXPORT TTabSheet : public QWidget, public TFocusEvents, public TControlGeometry<TTabSheet> {
    Q_OBJECT
public:
    explicit TTabSheet(QWidget* parent = nullptr);
    ~TTabSheet() override;

    // The page control holding this sheet, if any.
    [[nodiscard]] TPageControl* PageControl() const;
    // -1 when the sheet is not on a page control.
    [[nodiscard]] int PageIndex() const;

    [[nodiscard]] QString Caption() const;
    void setCaption(const QString& caption);

    [[nodiscard]] bool Enabled() const { return isEnabled(); }

protected:
    void changeEvent(QEvent* event) override;

private:
    friend class TPageControl;
    void syncTab();
    QString m_caption;
};

}  // namespace klv::framework
