#pragma once
// The page control: tabs of TTabSheet pages, with the page in front chosen by SetActivePage.
// From anywhere inside it, Ctrl+Tab and Ctrl+PgDn bring the next enabled page to the front,
// Ctrl+Shift+Tab and Ctrl+PgUp the previous one, and the focus goes to the first control of the
// page (its first in tab order); in an MDI child window as in a dialog.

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

    // The next (or previous) enabled page to the front, wrapping around, with the focus on its
    // first control. Nothing happens when no other page is enabled.
    void SelectNextPage(bool goForward);

    [[nodiscard]] int PageCount() const { return count(); }
    [[nodiscard]] TTabSheet* Pages(int index) const;

protected:
    void tabInserted(int index) override;
};

// Brings to the front every page that holds w, so that w can take the focus.
KLVFRAMEWORK_EXPORT void bringPagesToFront(QWidget* w);
// The same, then the focus to w: a refusal met while another page is in front still shows the
// operator the control it refers to.
KLVFRAMEWORK_EXPORT void focusShowing(QWidget* w);

}  // namespace klv::framework
