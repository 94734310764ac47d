#pragma once
// Acting on a modal window (a lookup list, a message box) from inside the call that shows it.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace klv::testsupport {

// Runs `act` on the next modal window once it is up and visible.
inline void whenModal(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

}  // namespace klv::testsupport
