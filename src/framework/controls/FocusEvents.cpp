#include "controls/FocusEvents.h"

#include "services/Events.h"

#include <QApplication>
#include <QList>
#include <QPointer>

namespace klv::framework {

namespace {

const char* const kScopeProperty = "klvFocusScope";

// The control of each form that last held the focus, kept on the form itself so that it goes
// away with the form.
class ScopeState : public QObject {
public:
    explicit ScopeState(QObject* form) : QObject(form) { setObjectName(QStringLiteral("klvFocusScopeState")); }
    QPointer<QWidget> last;
    bool dispatching = false;
};

ScopeState* stateOf(QWidget* form)
{
    for (QObject* child : form->children()) {
        if (auto* state = dynamic_cast<ScopeState*>(child))
            return state;
    }
    return new ScopeState(form);
}

// The controls with enter/exit events that contain w, innermost first, up to (not including) form.
QList<QPointer<QWidget>> participants(QWidget* w, QWidget* form)
{
    QList<QPointer<QWidget>> chain;
    for (QWidget* p = w; p && p != form; p = p->parentWidget()) {
        if (dynamic_cast<TFocusEvents*>(p))
            chain.append(p);
        if (p->isWindow())
            break;
    }
    return chain;
}

bool contains(const QList<QPointer<QWidget>>& list, const QWidget* w)
{
    for (const auto& p : list) {
        if (p == w)
            return true;
    }
    return false;
}

// Where the focus of form is now: the application's focus widget when it lies in the form, else
// the form's own focus child (kept while the form is inactive, e.g. under a message box).
QWidget* currentFocusIn(QWidget* form)
{
    QWidget* fw = QApplication::focusWidget();
    if (fw && focusScopeOf(fw) == form)
        return fw;
    return form->focusWidget();
}

// The focus tracking runs when the focus-in event reaches the control that got the focus, before
// Qt announces the change through QApplication::focusChanged. A handler may open a modal window
// (a refusal's message box, the load's error): run from that signal instead, the receivers after
// it (an MDI frame restoring its focus) would act on a change that is over by then, with a widget
// the modal window's event loop may have deleted meanwhile, and would send the focus on from there.
class FocusTracker : public QObject {
public:
    explicit FocusTracker(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

    static FocusTracker* ensure()
    {
        static QPointer<FocusTracker> tracker;
        if (!tracker && qApp)
            tracker = new FocusTracker(qApp);
        return tracker;
    }

    struct Arrival {
        QPointer<QObject> context;
        std::function<void(QWidget*)> fn;
    };
    QList<Arrival> arrivals;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType() || watched != QApplication::focusWidget())
            return false;
        QPointer<QObject> alive(watched);
        auto* now = static_cast<QWidget*>(watched);
        const QList<Arrival> listeners = arrivals;
        for (const Arrival& a : listeners) {
            if (a.context)
                a.fn(now);
            if (!alive || now != QApplication::focusWidget())
                return !alive;  // moved on by the listener; that move was settled already
        }
        QWidget* form = focusScopeOf(now);
        ScopeState* state = stateOf(form);
        if (!state->dispatching)  // else a handler of this form is running; it is settled after it
            settle(form, state, now);
        return !alive;  // a control deleted by a handler takes no event
    }

private:
    void settle(QWidget* form, ScopeState* state, QWidget* target)
    {
        QPointer<QWidget> from = state->last;
        if (!from || focusScopeOf(from) != form || from == target) {
            state->last = target;  // the first focus in this form, or the same control again
            return;
        }
        state->dispatching = true;
        QPointer<ScopeState> alive(state);
        QPointer<QWidget> to(target);
        QList<QPointer<QWidget>> exited;
        QList<QPointer<QWidget>> entered;
        // Each round fires one event, then looks again where the focus is: a handler may have
        // moved it (back into its own box after a refusal, or on to another control).
        for (int round = 0; round < 64; ++round) {
            if (QWidget* now = currentFocusIn(form))
                to = now;
            const auto fromChain = participants(from, form);
            const auto toChain = participants(to, form);
            QWidget* next = nullptr;
            bool isExit = true;
            for (const auto& p : fromChain) {
                if (p && !contains(toChain, p) && !contains(exited, p)) {
                    next = p;
                    break;
                }
            }
            if (!next) {
                isExit = false;
                for (auto it = toChain.crbegin(); it != toChain.crend(); ++it) {
                    if (*it && !contains(fromChain, *it) && !contains(entered, *it)) {
                        next = *it;
                        break;
                    }
                }
            }
            if (!next)
                break;
            QPointer<QWidget> guard(next);
            auto* events = dynamic_cast<TFocusEvents*>(next);
            if (isExit) {
                exited.append(guard);
                events->DoExit();
            } else {
                entered.append(guard);
                events->DoEnter();
            }
            if (!alive)
                return;  // the form went away in a handler
        }
        if (QWidget* now = currentFocusIn(form))
            to = now;
        state->last = to;
        state->dispatching = false;
    }
};

}  // namespace

TFocusEvents::TFocusEvents(QWidget* self) : m_widget(self)
{
    FocusTracker::ensure();
}

TFocusEvents::~TFocusEvents() = default;

void TFocusEvents::DoEnter()
{
    if (OnEnter)
        runEvent([this] { OnEnter(m_widget); });
}

void TFocusEvents::DoExit()
{
    if (OnExit)
        runEvent([this] { OnExit(m_widget); });
}

void whenFocusArrives(QObject* context, std::function<void(QWidget* now)> fn)
{
    if (FocusTracker* tracker = FocusTracker::ensure())
        tracker->arrivals.append({context, std::move(fn)});
}

void markFocusScope(QWidget* w)
{
    w->setProperty(kScopeProperty, true);
}

QWidget* focusScopeOf(QWidget* w)
{
    QWidget* p = w;
    while (p) {
        if (p->isWindow() || p->property(kScopeProperty).toBool())
            return p;
        p = p->parentWidget();
    }
    return w;
}

QWidget* focusTargetOf(QWidget* w)
{
    if (!w || w->focusPolicy() != Qt::NoFocus)
        return w;
    for (QWidget* c = w->nextInFocusChain(); c && c != w; c = c->nextInFocusChain())
        if (w->isAncestorOf(c) && c->isEnabled() && c->isVisibleTo(w) &&
            (c->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            return c;
    return w;
}

}  // namespace klv::framework
