// The base form: its frame, creation and closing in both modes, and when it is activated.

#include "MessageBoxes.h"
#include "support/QtTestMain.h"

#include "app/TApplication.h"
#include "controls/TButtonFlat.h"
#include "controls/TEdit.h"
#include "controls/TGroupBox.h"
#include "controls/TPanel.h"
#include "forms/TfrmRotiGeral.h"
#include "services/Messages.h"

#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

using namespace klv::framework;

namespace {

// A screen as a module builds one: content in the client area, its own handlers in place of
// the base form's, calling them first (creation) and last (closing).
class Screen : public TfrmRotiGeral {
public:
    explicit Screen(QWidget* parent = nullptr) : TfrmRotiGeral(parent)
    {
        auto* content = new QVBoxLayout(clientArea());
        first = new TEdit(clientArea());
        first->setObjectName(QStringLiteral("first"));
        second = new TEdit(clientArea());
        second->setObjectName(QStringLiteral("second"));
        content->addWidget(first);
        content->addWidget(second);
        content->addStretch(1);
        lblCodTela->setText(QStringLiteral("KLV40317"));
        setCaption(QStringLiteral("Cadastro de Cliente"));
        first->OnExit = [this](QObject*) { log << QStringLiteral("exit first"); };

        OnCreate = [this](QObject* s) { FormCreate(s); };
        OnClose = [this](QObject* s, TCloseAction& a) { FormClose(s, a); };
        OnActivate = [this](QObject*) { ++activations; };
        OnDestroy = [this](QObject*) { ++*destroyedCount; };
    }

    void FormCreate(QObject* Sender) override
    {
        TfrmRotiGeral::FormCreate(Sender);
        log << QStringLiteral("create");
    }

    void FormClose(QObject* Sender, TCloseAction& Action) override
    {
        log << QStringLiteral("close");
        TfrmRotiGeral::FormClose(Sender, Action);
        if (keepOpen)
            Action = caNone;
    }

    TEdit* first;
    TEdit* second;
    QStringList log;
    int activations = 0;
    bool keepOpen = false;
    int* destroyedCount = &ownDestroyed;
    int ownDestroyed = 0;
};

// Runs fn once the modal run of form has begun.
void whenModal(QWidget* form, std::function<void()> fn)
{
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, form, fn] {
        if (QApplication::activeModalWidget() != form || !form->isActiveWindow())
            return;
        timer->stop();
        timer->deleteLater();
        fn();
    });
    timer->start();
}

// Shows an error as the framework's presenter does (parented to the active window) and closes
// it with its button once it is up; true when the box held the focus meanwhile.
bool showAndCloseMessageBox()
{
    return showMessage(QApplication::activeWindow(), QStringLiteral("País não cadastrado."));
}

// The host: a main window with an MDI area and a box of its own in a tool bar.
struct Host {
    QMainWindow main;
    QMdiArea* area = new QMdiArea;
    QLineEdit* hostBox = new QLineEdit;

    Host()
    {
        main.setCentralWidget(area);
        main.addToolBar(QStringLiteral("Orçamentos"))->addWidget(hostBox);
        main.resize(1000, 800);
    }

    bool show()
    {
        main.show();
        main.activateWindow();
        return QTest::qWaitForWindowActive(&main);
    }

    bool reactivate()
    {
        main.activateWindow();
        return QTest::qWaitForWindowActive(&main);
    }
};

}  // namespace

class TestForm : public QObject {
    Q_OBJECT
private slots:
    void frameOfTheScreen();
    void dialogModeRunsAndCloses();
    void dialogModeOperatorClosesIt();
    void windowModeActivation();
    void windowModeClosing();
    void closeActionNoneKeepsTheForm();
    void windowModeKeepsTheFormSize();
    void switchingChildrenDoesNotLeaveTheBox();
    void applicationCreatesTheForm();
    void activationPlacesTheFocus();
    void confirmKeyRunsTheClick_data();
    void confirmKeyRunsTheClick();
    void windowModeKeepsTheDesignSizeInsideTheFrame();
    void dialogOpensInsideTheScreen();
    void formsShareTheirDecodedIcons();
};

void TestForm::frameOfTheScreen()
{
    Screen form;
    form.Create();
    QCOMPARE(form.log, QStringList{"create"});
    form.Create();
    QCOMPARE(form.log, QStringList{"create"});  // once

    form.grbDadosRel->setGeometry(160, 168, 225, 180);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.findChild<QLabel*>(QStringLiteral("lblCodTela")), form.lblCodTela);
    QCOMPARE(form.findChild<TPanel*>(QStringLiteral("panMenu")), form.panMenu);
    QCOMPARE(form.findChild<TPanel*>(QStringLiteral("panBotoes")), form.panBotoes);
    QCOMPARE(form.findChild<TButtonFlat*>(QStringLiteral("sbtConfirma")), form.sbtConfirma);
    QCOMPARE(form.findChild<TMessages*>(QStringLiteral("msgPadrao")), form.msgPadrao);
    QCOMPARE(form.findChild<TGroupBox*>(QStringLiteral("grbDadosRel")), form.grbDadosRel);

    QCOMPARE(form.size(), QSize(633, 531));
    QCOMPARE(form.panMenu->x(), 578);
    QCOMPARE(form.panMenu->height(), 531);
    QCOMPARE(form.sbtConfirma->toolTip(), QStringLiteral("Confirmar (F10)"));
    QVERIFY(form.panBotoes->isAncestorOf(form.sbtConfirma));
    QCOMPARE(form.lblCodTela->text(), QStringLiteral("KLV40317"));
    // The content stands left of the panel.
    QVERIFY(form.clientArea()->geometry().right() < form.panMenu->x());
    QVERIFY(form.clientArea()->isAncestorOf(form.first));
    // The report group keeps its place when the form is resized: it is in no layout.
    form.resize(700, 600);
    QTest::qWait(0);
    QCOMPARE(form.grbDadosRel->geometry(), QRect(160, 168, 225, 180));
    QVERIFY(!form.grbDadosRel->isVisible());
    QCOMPARE(form.panMenu->x(), 700 - 55);
}

void TestForm::dialogModeRunsAndCloses()
{
    int destroyed = 0;
    QPointer<Screen> form = new Screen;
    form->destroyedCount = &destroyed;
    form->sbtConfirma->OnClick = [&](QObject*) { form->Close(); };

    int activationsAtStart = -1;
    int activationsAfterMessage = -1;
    bool modal = false;
    whenModal(form, [&] {
        modal = form->InModalRun() && form->isModal();
        activationsAtStart = form->activations;
        form->first->setFocus();
        QVERIFY(showAndCloseMessageBox());
        // Offscreen nothing re-activates the dialog after the box; a desktop would.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        activationsAfterMessage = form->activations;
        QTest::mouseClick(form->sbtConfirma, Qt::LeftButton);
    });
    form->ShowModal();

    QVERIFY(modal);
    QCOMPARE(activationsAtStart, 1);
    QCOMPARE(activationsAfterMessage, 1);
    QCOMPARE(form->log, (QStringList{"create", "close"}));
    // Still there for the caller of ShowModal; a second Close does nothing.
    QVERIFY(form);
    QVERIFY(form->Closed());
    form->Close();
    QCOMPARE(form->log, (QStringList{"create", "close"}));
    QCOMPARE(destroyed, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form);
    QCOMPARE(destroyed, 1);
}

void TestForm::dialogModeOperatorClosesIt()
{
    QPointer<Screen> form = new Screen;
    bool stayedOnEsc = false;
    whenModal(form, [&] {
        form->first->setFocus();
        QTest::keyClick(form->first, Qt::Key_Escape);
        stayedOnEsc = form->isVisible() && form->InModalRun();
        form->close();  // the window's close button
    });
    form->ShowModal();
    QVERIFY(stayedOnEsc);
    QVERIFY(form);
    QCOMPARE(form->log, (QStringList{"create", "close"}));
    form->Close();  // what the entry does after the run
    QCOMPARE(form->log, (QStringList{"create", "close"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form);
}

void TestForm::windowModeActivation()
{
    Host host;
    QVERIFY(host.show());
    auto* one = new Screen;
    auto* two = new Screen;

    one->ShowMdiChild(host.area);
    QCOMPARE(one->activations, 1);  // first shown
    QVERIFY(one->MdiSubWindow());
    QCOMPARE(one->MdiSubWindow()->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
    QVERIFY(one->isAncestorOf(QApplication::focusWidget()));

    two->ShowMdiChild(host.area);
    QCOMPARE(two->activations, 1);
    QCOMPARE(one->activations, 1);

    host.area->setActiveSubWindow(one->MdiSubWindow());  // back from another MDI child
    QCOMPARE(one->activations, 2);
    QCOMPARE(two->activations, 1);

    QVERIFY(showAndCloseMessageBox());  // its own message box
    QVERIFY(host.reactivate());
    QVERIFY(one->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(one->activations, 2);
    QVERIFY(showLookupList(QApplication::activeWindow()));  // its own lookup list
    QVERIFY(host.reactivate());
    QCOMPARE(one->activations, 2);

    host.hostBox->setFocus();  // the main window's own box, then back into the child
    QCOMPARE(one->activations, 2);
    one->second->setFocus();
    QCOMPARE(one->activations, 3);

    QWidget other;  // another top-level window of the host
    auto* otherBox = new QLineEdit(&other);
    Q_UNUSED(otherBox);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(host.reactivate());
    QCOMPARE(one->activations, 4);

    // A later window-mode entry brings the other child back; one that finds the child already
    // holding the focus activates nothing.
    two->ShowMdiChild(host.area);
    QCOMPARE(two->activations, 2);
    two->ShowMdiChild(host.area);
    QCOMPARE(two->activations, 2);
    QCOMPARE(one->activations, 4);
}

void TestForm::windowModeClosing()
{
    Host host;
    QVERIFY(host.show());
    QPointer<Screen> form = new Screen;
    form->ShowMdiChild(host.area);
    QPointer<QMdiSubWindow> frame = form->MdiSubWindow();
    form->Close();
    QCOMPARE(form->log, (QStringList{"create", "close"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form);
    QVERIFY(!frame);
    QVERIFY(host.area->subWindowList().isEmpty());

    // Closed by the frame's close button.
    QPointer<Screen> again = new Screen;
    again->ShowMdiChild(host.area);
    QPointer<QMdiSubWindow> againFrame = again->MdiSubWindow();
    againFrame->close();
    QCOMPARE(again->log, (QStringList{"create", "close"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!again);
    QVERIFY(!againFrame);
}

void TestForm::closeActionNoneKeepsTheForm()
{
    Host host;
    QVERIFY(host.show());
    QPointer<Screen> form = new Screen;
    form->keepOpen = true;
    form->ShowMdiChild(host.area);
    form->MdiSubWindow()->close();
    form->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(form);
    QVERIFY(form->isVisible());
    QCOMPARE(form->log, (QStringList{"create", "close", "close"}));
    form->keepOpen = false;
    form->Close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!form);
}

void TestForm::windowModeKeepsTheFormSize()
{
    Host host;
    QVERIFY(host.show());
    auto* form = new Screen;
    form->ShowMdiChild(host.area);
    QCOMPARE(form->size(), QSize(633, 531));
    const QSize frame = form->MdiSubWindow()->size();
    form->setHeight(form->Height() - 89);
    QCOMPARE(form->Height(), 531 - 89);
    QCOMPARE(form->MdiSubWindow()->height(), frame.height() - 89);
    QCOMPARE(form->size(), QSize(633, 531 - 89));

    // A later entry on a minimised child shows it in the normal state again.
    form->MdiSubWindow()->showMinimized();
    form->ShowMdiChild(host.area);
    QCOMPARE(form->MdiSubWindow()->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);
    QCOMPARE(form->size(), QSize(633, 531 - 89));
}

void TestForm::switchingChildrenDoesNotLeaveTheBox()
{
    Host host;
    QVERIFY(host.show());
    auto* one = new Screen;
    auto* two = new Screen;
    one->ShowMdiChild(host.area);
    one->first->setFocus();
    two->ShowMdiChild(host.area);
    host.area->setActiveSubWindow(one->MdiSubWindow());
    QVERIFY(one->first->hasFocus());
    QCOMPARE(one->log, QStringList{"create"});
    QTest::keyClick(one->first, Qt::Key_Tab);
    QVERIFY(one->second->hasFocus());
    QCOMPARE(one->log, (QStringList{"create", "exit first"}));
}

namespace {
struct FailingScreen : Screen {
    static inline int created = 0;
    FailingScreen() { ++created; }
    void FormCreate(QObject* Sender) override
    {
        Screen::FormCreate(Sender);
        throw std::runtime_error("Não foi possível conectar ao servidor de aplicação.");
    }
};
}  // namespace

// The application's form creation runs the creation handling once, before the caller sees the
// form; a creation that fails leaves no form behind.
void TestForm::applicationCreatesTheForm()
{
    TApplication application;
    Screen* form = application.CreateForm<Screen>();
    QCOMPARE(form->log, QStringList{"create"});
    QVERIFY(form->Created());
    QVERIFY(application.forms().contains(form));
    whenModal(form, [form] { form->Close(); });
    form->ShowModal();  // not created a second time
    QCOMPARE(form->log.count(QStringLiteral("create")), 1);

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, application.CreateForm<FailingScreen>());
    QCOMPARE(FailingScreen::created, 1);
    QCOMPARE(application.forms(), QList<QWidget*>{form});
}

// An activation that puts the focus on a box of its choice, as the screen's load does: it runs
// once, the focus stays where it put it, and the box it left gets its exit once.
void TestForm::activationPlacesTheFocus()
{
    Host host;
    QVERIFY(host.show());
    auto* one = new Screen;
    auto* two = new Screen;
    one->OnActivate = [one](QObject*) {
        ++one->activations;
        one->second->setFocus();
    };
    one->ShowMdiChild(host.area);
    QCOMPARE(one->activations, 1);
    QVERIFY(one->second->hasFocus());
    one->first->setFocus();
    QCOMPARE(one->log, (QStringList{"create"}));

    two->ShowMdiChild(host.area);
    host.area->setActiveSubWindow(one->MdiSubWindow());
    QCOMPARE(one->activations, 2);
    QVERIFY(one->second->hasFocus());
    QCOMPARE(one->log, (QStringList{"create", "exit first"}));
}

void TestForm::confirmKeyRunsTheClick_data()
{
    QTest::addColumn<bool>("dialog");
    QTest::newRow("window mode") << false;
    QTest::newRow("dialog mode") << true;
}

// F10 in a box runs the confirm button's click, once, without leaving the box.
void TestForm::confirmKeyRunsTheClick()
{
    QFETCH(bool, dialog);
    Host host;
    QVERIFY(host.show());
    QPointer<Screen> form = new Screen;
    int clicks = 0;
    bool focusKept = false;
    form->sbtConfirma->OnClick = [&](QObject*) {
        ++clicks;
        focusKept = form->second->hasFocus();
    };
    auto press = [&] {
        form->second->setFocus();
        QTest::keyClick(form->second, Qt::Key_F10);
    };
    if (dialog) {
        whenModal(form, [&] {
            press();
            form->Close();
        });
        form->ShowModal();
    } else {
        form->ShowMdiChild(host.area);
        press();
    }
    QCOMPARE(clicks, 1);
    QVERIFY(focusKept);
    QVERIFY(!form->log.contains(QStringLiteral("exit first")));
    QVERIFY(form->sbtConfirma->toolTip().contains(QStringLiteral("F10")));
    if (form)
        form->Close();
}

// The controls stand at fixed places: the MDI child cannot be maximised or resized, shrinking the
// main window scrolls instead of clipping, and a child left partly out of sight is brought back
// inside the frame at the next entry.
void TestForm::windowModeKeepsTheDesignSizeInsideTheFrame()
{
    Host host;
    QVERIFY(host.show());
    auto* form = new Screen;
    form->ShowMdiChild(host.area);
    QMdiSubWindow* sub = form->MdiSubWindow();
    QVERIFY(!(sub->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(sub->minimumSize(), sub->maximumSize());
    sub->resize(sub->width() + 200, sub->height() + 100);
    QCOMPARE(form->size(), QSize(633, 531));

    host.main.resize(480, 380);
    QTRY_VERIFY(host.area->viewport()->width() < 633);
    QCOMPARE(form->size(), QSize(633, 531));
    QCOMPARE(host.area->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    host.main.resize(1000, 800);
    QTRY_VERIFY(host.area->viewport()->width() > 700);
    sub->move(host.area->viewport()->width() - 100, host.area->viewport()->height() - 50);
    form->ShowMdiChild(host.area);
    QVERIFY(host.area->viewport()->rect().contains(sub->geometry()));
    // A shorter design (the identification group hidden) is kept as well.
    form->setHeight(form->Height() - 89);
    QCOMPARE(form->size(), QSize(633, 531 - 89));
    QCOMPARE(sub->minimumSize(), sub->maximumSize());
    form->Close();
}

void TestForm::dialogOpensInsideTheScreen()
{
    QPointer<Screen> form = new Screen;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    form->move(screen.right() - 100, screen.bottom() - 100);
    QRect at;
    QSize minimum, maximum;
    whenModal(form, [&] {
        at = form->frameGeometry();
        minimum = form->minimumSize();
        maximum = form->maximumSize();
        form->Close();
    });
    form->ShowModal();
    QVERIFY2(screen.contains(at), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                 .arg(at.x())
                                                 .arg(at.y())
                                                 .arg(at.width())
                                                 .arg(at.height())
                                                 .arg(screen.width())
                                                 .arg(screen.height())));
    QCOMPARE(minimum, maximum);
}

// The confirm button's picture is decoded once per process: every form shows the same icon data.
void TestForm::formsShareTheirDecodedIcons()
{
    Screen first;
    Screen second;
    QVERIFY(!first.sbtConfirma->icon().isNull());
    QCOMPARE(second.sbtConfirma->icon().cacheKey(), first.sbtConfirma->icon().cacheKey());
}

KLV_QTEST_MAIN(TestForm)
#include "test_form.moc"
