#pragma once
// Messages as the operator meets them: the framework's real modal message boxes, each answered
// with Enter as soon as it is up, after which the window it covered gets the activation back, as
// a window manager hands it back once a box has gone (the offscreen platform does not). Every
// text is kept, so a test can tell a message shown once from one shown again and again; past a
// few dozen the boxes are no longer shown, so a message that keeps coming back ends the test
// instead of hanging it.

#include "app/MessageBoxPresenter.h"

#include <QApplication>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace klv::testsupport {

class ModalMessages final : public klv::framework::IMessagePresenter {
public:
    void error(QWidget* parent, const QString& text) override { show(parent, text, &Boxes::error); }
    void information(QWidget* parent, const QString& text) override { show(parent, text, &Boxes::information); }
    bool confirm(QWidget*, const QString& text) override
    {
        shown << text;
        return true;
    }
    void clear() { shown.clear(); }

    QStringList shown;
    static constexpr int kMostShown = 40;

private:
    using Boxes = klv::framework::MessageBoxPresenter;

    void show(QWidget* parent, const QString& text, void (Boxes::*present)(QWidget*, const QString&))
    {
        shown << text;
        if (shown.size() > kMostShown)
            return;
        QTimer::singleShot(0, [] { answerWhenUp(); });
        const QPointer<QWidget> covered = QApplication::activeWindow();
        (boxes_.*present)(parent, text);
        QTimer::singleShot(0, [covered] {
            if (covered && !QApplication::activeModalWidget())
                covered->activateWindow();
        });
    }

    static void answerWhenUp()
    {
        QWidget* box = QApplication::activeModalWidget();
        if (box && box->isVisible() && box->objectName().startsWith(u"msg"))
            QTest::keyClick(box, Qt::Key_Return);
        else
            QTimer::singleShot(5, [] { answerWhenUp(); });
    }

    Boxes boxes_;
};

}  // namespace klv::testsupport
