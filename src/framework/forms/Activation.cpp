#include "forms/Activation.h"

#include "forms/TfrmRotiGeral.h"

#include "controls/FocusEvents.h"

#include <QApplication>
#include <QMdiSubWindow>
#include <QWindow>

namespace klv::framework {

namespace {

// A window the focus visits without leaving the form that held it: a modal window opened
// meanwhile (message box, lookup list) or a popup (drop-down list, menu). A dialog-mode form is
// a form of its own, never such a visit.
bool isPassingWindow(const QWidget* window)
{
    if (!window || qobject_cast<const TfrmRotiGeral*>(window))
        return false;
    switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen: return true;
    default: return window->isModal();
    }
}

// The form w belongs to, through MDI frames; nullptr for the host's own widgets.
TfrmRotiGeral* formOf(QWidget* w)
{
    for (QWidget* p = w; p; p = p->parentWidget()) {
        if (auto* form = qobject_cast<TfrmRotiGeral*>(p))
            return form;
        if (auto* frame = qobject_cast<QMdiSubWindow*>(p))
            return qobject_cast<TfrmRotiGeral*>(frame->widget());
        if (p->isWindow())
            break;
    }
    return nullptr;
}

QWidget* widgetWindowOf(QWindow* window)
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowHandle() == window)
            return top;
    }
    return nullptr;
}

}  // namespace

FormActivation& FormActivation::instance()
{
    static QPointer<FormActivation> tracker;
    if (!tracker)
        tracker = new FormActivation(qApp);
    return *tracker;
}

FormActivation::FormActivation(QObject* parent) : QObject(parent)
{
    // Told before the controls' enter and exit events, and outside QApplication::focusChanged:
    // the load it runs may show a message box (controls/FocusEvents.h).
    whenFocusArrives(this, [this](QWidget* now) { onFocusArrived(now); });
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &FormActivation::onFocusWindowChanged);
}

void FormActivation::onFocusArrived(QWidget* now)
{
    if (isPassingWindow(now->window()))
        return;
    settle(formOf(now));
}

// A top-level window activated without a focus widget (a form with nothing focusable, another
// host window) changes the holder too; one that holds a widget with the focus was settled above.
void FormActivation::onFocusWindowChanged(QWindow* window)
{
    QWidget* top = window ? widgetWindowOf(window) : nullptr;
    if (!top || isPassingWindow(top))
        return;
    QWidget* focus = top->focusWidget();
    settle(formOf(focus ? focus : top));
}

void FormActivation::settle(TfrmRotiGeral* form)
{
    if (form == m_holder)
        return;
    m_holder = form;
    if (form)
        form->DoActivate();
}

}  // namespace klv::framework
