#pragma once
// Real message boxes in widget tests: shown modally as the framework shows them, closed by
// clicking their button once they are up.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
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

// A lookup list as the lookup button shows one: a modal dialog with a list, left with Esc once
// it holds the focus. True when it held the focus.
inline bool showLookupList(QWidget* parent)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("País"));
    auto* list = new QListWidget(&dialog);
    list->addItems({QStringLiteral("0055 Brasil"), QStringLiteral("0054 Argentina")});
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    bool hadFocus = false;
    auto* timer = new QTimer(&dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, &dialog, [&] {
        QWidget* focus = QApplication::focusWidget();
        if (!dialog.isVisible() || !focus || focus->window() != &dialog)
            return;
        timer->stop();
        hadFocus = true;
        QTest::keyClick(focus, Qt::Key_Escape);
    });
    timer->start();
    dialog.exec();
    return hadFocus;
}
