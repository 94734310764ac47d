#include "controls/TPageControl.h"
#include "controls/TTabSheet.h"

#include <QEvent>
#include <QTabBar>

namespace klv::framework {

//--- TPageControl

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent) {}

TPageControl::~TPageControl() = default;

void TPageControl::SetActivePage(TTabSheet* sheet)
{
    const int index = sheet ? indexOf(sheet) : -1;
    if (index >= 0 && isTabEnabled(index))
        setCurrentIndex(index);
}

TTabSheet* TPageControl::ActivePage() const
{
    return qobject_cast<TTabSheet*>(currentWidget());
}

TTabSheet* TPageControl::Pages(int index) const
{
    return qobject_cast<TTabSheet*>(widget(index));
}

void TPageControl::tabInserted(int index)
{
    QTabWidget::tabInserted(index);
    if (auto* sheet = Pages(index)) {
        if (!sheet->m_caption.isEmpty() && tabText(index).isEmpty())
            setTabText(index, sheet->m_caption);
        sheet->syncTab();
    }
}

//--- TTabSheet

TTabSheet::TTabSheet(QWidget* parent) : QWidget(parent), TFocusEvents(this) {}

TTabSheet::~TTabSheet() = default;

TPageControl* TTabSheet::PageControl() const
{
    // A page sits in the tab widget's stack: sheet -> stack -> page control.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
        if (auto* pc = qobject_cast<TPageControl*>(p))
            return pc;
        if (p->isWindow())
            break;
    }
    return nullptr;
}

int TTabSheet::PageIndex() const
{
    const TPageControl* pc = PageControl();
    return pc ? pc->indexOf(const_cast<TTabSheet*>(this)) : -1;
}

QString TTabSheet::Caption() const
{
    const TPageControl* pc = PageControl();
    const int index = PageIndex();
    return (pc && index >= 0) ? pc->tabText(index) : m_caption;
}

void TTabSheet::setCaption(const QString& caption)
{
    m_caption = caption;
    if (TPageControl* pc = PageControl()) {
        const int index = PageIndex();
        if (index >= 0)
            pc->setTabText(index, caption);
    }
}

void TTabSheet::syncTab()
{
    TPageControl* pc = PageControl();
    const int index = PageIndex();
    if (!pc || index < 0)
        return;
    // Only the sheet's own setting counts: a disabled page control disables every sheet without
    // any of them having been disabled itself.
    const bool enabled = !testAttribute(Qt::WA_ForceDisabled);
    if (pc->tabBar()->isTabEnabled(index) != enabled)
        pc->tabBar()->setTabEnabled(index, enabled);
}

void TTabSheet::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::ParentChange)
        syncTab();
}

}  // namespace klv::framework
