#pragma once
// Enter and exit events of the controls of a form.
//
// A control's exit runs when the focus moves from it to another control of the same form; its
// enter runs when it receives the focus from another control of the same form. Nothing runs when
// the form merely loses or regains activation, or when a modal window (a message box, a lookup
// list) takes the focus and gives it back. A form is the nearest ancestor marked with
// markFocusScope() (the base form does it), else the top-level window.
//
// When a handler moves the focus (a refused validation puts it back into its box) the focus stays
// where the handler put it, and the control the focus had briefly reached gets no events.
// Handlers run through runEvent: an abort ends the handler silently.

#include "klvframework_export.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace klv::framework {

class KLVFRAMEWORK_EXPORT TFocusEvents {
public:
    virtual ~TFocusEvents();

    std::function<void(QObject* sender)> OnEnter;
    std::function<void(QObject* sender)> OnExit;

    // The widget these events belong to.
    [[nodiscard]] QWidget* focusEventsWidget() const { return m_widget; }

    // Called by the focus tracking; they run OnEnter/OnExit through runEvent.
    virtual void DoEnter();
    virtual void DoExit();

protected:
    explicit TFocusEvents(QWidget* self);

private:
    QWidget* m_widget;
};

// Runs fn with the control that has just received the focus, before the enter and exit events of
// that move: the form activation, so that a form that becomes the active one is loaded before the
// events of its controls run. Nothing runs once context is gone.
KLVFRAMEWORK_EXPORT void whenFocusArrives(QObject* context, std::function<void(QWidget* now)> fn);

// Makes w a form for the enter/exit tracking: focus moves between its controls count, moves to
// and from anything outside it do not.
KLVFRAMEWORK_EXPORT void markFocusScope(QWidget* w);

// The form (focus scope) that w belongs to.
[[nodiscard]] KLVFRAMEWORK_EXPORT QWidget* focusScopeOf(QWidget* w);

// The control that takes the focus when w is given it. A container that takes no focus itself
// (a group box) hands it on as Qt's group box does, to its first control in tab order, except that
// a disabled control is passed over (Qt's group box would keep the focus itself). Focusing that
// control directly spares the focus a step through the container (each step runs every focus
// handler and repaints the MDI frame's title). w itself when it takes the focus or holds no
// control that can.
[[nodiscard]] KLVFRAMEWORK_EXPORT QWidget* focusTargetOf(QWidget* w);

}  // namespace klv::framework
