#pragma once
// Which form holds the keyboard focus, and the activation of a form when that changes.
// Internal to the base form.

#include <QObject>
#include <QPointer>

class QWidget;
class QWindow;

namespace klv::framework {

class TfrmRotiGeral;

class FormActivation : public QObject {
public:
    // The one tracker of the application, created on first use.
    static FormActivation& instance();

    [[nodiscard]] TfrmRotiGeral* holder() const { return m_holder; }

private:
    explicit FormActivation(QObject* parent);
    void onFocusArrived(QWidget* now);
    void onFocusWindowChanged(QWindow* window);
    void settle(TfrmRotiGeral* form);

    QPointer<TfrmRotiGeral> m_holder;
};

}  // namespace klv::framework
