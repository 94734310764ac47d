#include "controls/TPageControl.h"
#include "controls/TTabSheet.h"

#include <QEvent>
#include <QShortcut>
#include <QTabBar>

namespace klv::framework {

//--- TPageControl

namespace {

// The first control of the page in tab order that can take the focus.
QWidget* firstControlOf(QWidget* page)
{
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && w->isEnabled() && w->isVisible() && (w->focusPolicy() & Qt::TabFocus) &&
            !w->focusProxy())
            return w;
    }
    return nullptr;
}

}  // namespace

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent)
{
    // Shortcuts rather than key presses: an MDI frame takes Ctrl+Tab for its own windows
    // before the page control would see the key.
    const struct {
        QKeyCombination key;
        bool forward;
    } keys[] = {
        {Qt::CTRL | Qt::Key_Tab, true},
        {Qt::CTRL | Qt::Key_PageDown, true},
        // Shift+Tab usually arrives as Backtab, on some systems as Tab with Shift.
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, false},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, false},
        {Qt::CTRL | Qt::Key_PageUp, false},
    };
    for (const auto& k : keys) {
        auto* shortcut = new QShortcut(QKeySequence(k.key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, forward = k.forward] { SelectNextPage(forward); });
    }
}

void TPageControl::SelectNextPage(bool goForward)
{
    const int n = count();
    const int from = currentIndex();
    if (n < 2 || from < 0)
        return;
    for (int step = 1; step < n; ++step) {
        const int index = (from + (goForward ? step : n - step)) % n;
        if (!isTabEnabled(index))
            continue;
        setCurrentIndex(index);
        if (QWidget* first = firstControlOf(widget(index)))
            first->setFocus(Qt::TabFocusReason);
        return;
    }
}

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

void bringPagesToFront(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (auto* sheet = qobject_cast<TTabSheet*>(p))
            if (TPageControl* pages = sheet->PageControl())
                pages->SetActivePage(sheet);
        if (p->isWindow())
            break;
    }
}

void focusShowing(QWidget* w)
{
    bringPagesToFront(w);
    w->setFocus(Qt::OtherFocusReason);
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

TTabSheet::TTabSheet(QWidget* parent) : QWidget(parent), TFocusEvents(this)
{
}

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
