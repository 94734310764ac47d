// Enter and exit events: Tab between boxes, message boxes, handlers that move the focus back.

#include "MessageBoxes.h"
#include "support/QtTestMain.h"

#include "controls/FocusEvents.h"
#include "controls/TEdit.h"
#include "services/Abort.h"

#include <QApplication>
#include <QGroupBox>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace klv::framework;

namespace {

// A small form: three boxes in tab order.
struct Form {
    QWidget window;
    TEdit* a;
    TEdit* b;
    TEdit* c;
    QStringList log;

    Form()
    {
        auto* layout = new QVBoxLayout(&window);
        a = new TEdit(&window);
        b = new TEdit(&window);
        c = new TEdit(&window);
        const std::pair<TEdit*, const char*> boxes[] = {{a, "a"}, {b, "b"}, {c, "c"}};
        for (const auto& [box, name] : boxes) {
            box->setObjectName(QString::fromLatin1(name));
            layout->addWidget(box);
            box->OnEnter = [this](QObject* s) { log << QStringLiteral("enter ") + s->objectName(); };
            box->OnExit = [this](QObject* s) { log << QStringLiteral("exit ") + s->objectName(); };
        }
    }

    bool showAndFocus(TEdit* box)
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        box->setFocus(Qt::OtherFocusReason);
        log.clear();
        return box->hasFocus();
    }

    // Offscreen the form is not re-activated by itself after a message box closes.
    bool reactivate()
    {
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

}  // namespace

class TestFocus : public QObject {
    Q_OBJECT
private slots:
    void tabFiresExitAndEnterOnce();
    void clickIntoAnotherBox();
    void messageBoxDoesNotLeaveTheBox();
    void refusedExitKeepsFocusInItsBox();
    void exitHandlerMovingFocusElsewhere();
    void otherWindowDoesNotLeaveTheBox();
    void focusTargetIsWhereAGroupHandsItsFocus_data();
    void focusTargetIsWhereAGroupHandsItsFocus();
};

void TestFocus::tabFiresExitAndEnterOnce()
{
    Form f;
    QVERIFY(f.showAndFocus(f.a));
    QTest::keyClick(f.a, Qt::Key_Tab);
    QVERIFY(f.b->hasFocus());
    QCOMPARE(f.log, (QStringList{"exit a", "enter b"}));
    QTest::keyClick(f.b, Qt::Key_Tab);
    QTest::keyClick(f.c, Qt::Key_Backtab);
    QCOMPARE(f.log, (QStringList{"exit a", "enter b", "exit b", "enter c", "exit c", "enter b"}));
}

void TestFocus::clickIntoAnotherBox()
{
    Form f;
    QVERIFY(f.showAndFocus(f.a));
    QTest::mouseClick(f.c, Qt::LeftButton);
    QVERIFY(f.c->hasFocus());
    QCOMPARE(f.log, (QStringList{"exit a", "enter c"}));
}

void TestFocus::messageBoxDoesNotLeaveTheBox()
{
    Form f;
    QVERIFY(f.showAndFocus(f.a));
    QVERIFY(showMessage(&f.window, QStringLiteral("Informação.")));
    QVERIFY(f.reactivate());
    QVERIFY(f.a->hasFocus());
    QCOMPARE(f.log, QStringList());

    QVERIFY(showLookupList(&f.window));  // nor does a lookup list
    QVERIFY(f.reactivate());
    QVERIFY(f.a->hasFocus());
    QCOMPARE(f.log, QStringList());

    // Leaving afterwards still counts once.
    QTest::keyClick(f.a, Qt::Key_Tab);
    QCOMPARE(f.log, (QStringList{"exit a", "enter b"}));
}

// The validation pattern: the exit handler shows its message, puts the focus back into its box
// and abandons. The focus stays there, and the box Tab had reached gets neither event.
void TestFocus::refusedExitKeepsFocusInItsBox()
{
    Form f;
    int refusals = 1;
    bool boxHadFocus = false;
    f.a->OnExit = [&](QObject*) {
        f.log << QStringLiteral("exit a");
        if (refusals-- > 0) {
            boxHadFocus = showMessage(&f.window, QStringLiteral("País não cadastrado."));
            f.a->setFocus();
            throw EAbort();
        }
    };
    QVERIFY(f.showAndFocus(f.a));
    QTest::keyClick(f.a, Qt::Key_Tab);
    QVERIFY(boxHadFocus);
    QVERIFY(f.reactivate());
    QVERIFY(f.a->hasFocus());
    QCOMPARE(f.log, QStringList{"exit a"});

    // Once the code is accepted, Tab leaves as usual.
    QTest::keyClick(f.a, Qt::Key_Tab);
    QVERIFY(f.b->hasFocus());
    QCOMPARE(f.log, (QStringList{"exit a", "exit a", "enter b"}));
}

void TestFocus::exitHandlerMovingFocusElsewhere()
{
    Form f;
    f.a->OnExit = [&](QObject*) {
        f.log << QStringLiteral("exit a");
        f.c->setFocus();
    };
    QVERIFY(f.showAndFocus(f.a));
    QTest::keyClick(f.a, Qt::Key_Tab);
    QVERIFY(f.c->hasFocus());
    QCOMPARE(f.log, (QStringList{"exit a", "enter c"}));
}

void TestFocus::otherWindowDoesNotLeaveTheBox()
{
    Form f;
    QVERIFY(f.showAndFocus(f.a));
    Form other;
    QVERIFY(other.showAndFocus(other.b));
    QVERIFY(f.reactivate());
    QVERIFY(f.a->hasFocus());
    QCOMPARE(f.log, QStringList());
    QCOMPARE(other.log, QStringList());
}

void TestFocus::focusTargetIsWhereAGroupHandsItsFocus_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("expected");  // the box that gets the focus; "group" for the group itself
    QTest::addColumn<bool>("asQt");         // where Qt's group box hands the focus too
    QTest::newRow("first time") << ""
                                << "a" << true;
    QTest::newRow("after another box of it") << "focus b"
                                             << "a" << true;
    QTest::newRow("first box hidden") << "hide a"
                                      << "b" << true;
    QTest::newRow("no box") << "no boxes"
                            << "group" << true;
    // Qt's group box gives the focus to the disabled box, which keeps none: the group keeps it.
    QTest::newRow("first box disabled") << "disable a"
                                        << "b" << false;
}

// Focusing the target directly ends where giving the focus to the group ends with Qt's group box.
void TestFocus::focusTargetIsWhereAGroupHandsItsFocus()
{
    QFETCH(QString, setup);
    QFETCH(QString, expected);
    QFETCH(bool, asQt);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* outside = new TEdit(&window);
    auto* group = new QGroupBox(QStringLiteral("Código"), &window);
    layout->addWidget(outside);
    layout->addWidget(group);
    auto* inner = new QVBoxLayout(group);
    QMap<QString, QWidget*> named{{QStringLiteral("group"), group}};
    if (!setup.contains(QLatin1String("no boxes"))) {
        for (const char* name : {"a", "b", "c"}) {
            auto* box = new TEdit(group);
            inner->addWidget(box);
            named.insert(QString::fromLatin1(name), box);
        }
    }
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    for (const QString& step : setup.split(QStringLiteral(", "), Qt::SkipEmptyParts)) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words[0] == u"focus")
            named[words[1]]->setFocus(Qt::OtherFocusReason);
        else if (words[0] == u"disable")
            named[words[1]]->setEnabled(false);
        else if (words[0] == u"hide")
            named[words[1]]->hide();
    }
    outside->setFocus(Qt::OtherFocusReason);
    QWidget* target = focusTargetOf(group);
    QCOMPARE(target, named.value(expected));
    QCOMPARE(focusTargetOf(outside), outside);
    group->setFocus(Qt::OtherFocusReason);
    if (asQt)
        QCOMPARE(QApplication::focusWidget(), target);
    else
        QVERIFY(QApplication::focusWidget() != target);
}

KLV_QTEST_MAIN(TestFocus)
#include "test_focus.moc"
