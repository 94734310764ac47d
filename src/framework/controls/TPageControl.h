#pragma once
// The page control: tabs of TTabSheet pages, with the page in front chosen by SetActivePage.

#include "klvframework_export.h"

#include "controls/Geometry.h"

#include <QTabWidget>

namespace klv::framework {

class TTabSheet;

class KLVFRAMEWORK_EXPORT TPageControl : public QTabWidget, public TControlGeometry<TPageControl> {
    Q_OBJECT
public:
    explicit TPageControl(QWidget* parent = nullptr);
    ~TPageControl() override;

    // Brings sheet to the front. A disabled sheet cannot be in front (disabling the sheet in
    // front brings the next enabled one there), and a sheet of another page control is ignored.
    void SetActivePage(TTabSheet* sheet);
    [[nodiscard]] TTabSheet* ActivePage() const;

    [[nodiscard]] int PageCount() const { return count(); }
    [[nodiscard]] TTabSheet* Pages(int index) const;

protected:
    void tabInserted(int index) override;
};

}  // namespace klv::framework
