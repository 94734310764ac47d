#pragma once
// Real message boxes in widget tests: shown modally as the framework shows them, closed by
// clicking their button once they are up.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

// Closes the next modal message box once it is up and holds the focus, clicking its button as a
// person would; notes whether it held the keyboard focus.
inline void closeNextMessageBox(bool* boxHadFocus = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, boxHadFocus] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus->window() != box)
            return;  // not up yet
        timer->stop();
        timer->deleteLater();
        if (boxHadFocus)
            *boxHadFocus = true;
        QTest::mouseClick(box->buttons().value(0), Qt::LeftButton);
    });
    timer->start();
}

// Shows an error box over parent and returns once it was closed; true when it held the focus.
inline bool showMessage(QWidget* parent, const QString& text)
{
    bool boxHadFocus = false;
    closeNextMessageBox(&boxHadFocus);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Erro"), text, QMessageBox::Ok, parent);
    box.exec();
    return boxHadFocus;
}
