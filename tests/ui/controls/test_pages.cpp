// Page control and tab sheets: disabled sheets, the active page, entering a sheet.

#include "support/QtTestMain.h"

#include "controls/TButtonFlat.h"
#include "controls/TEdit.h"
#include "controls/TGroupBox.h"
#include "controls/TPageControl.h"
#include "controls/TPanel.h"
#include "controls/TTabSheet.h"

#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTabBar>
#include <QVBoxLayout>

using namespace klv::framework;

namespace {

// Built the way a Designer form builds it: the sheets get their settings before they are added.
struct Pages {
    // On the heap: a test may hand it to an MDI frame, which then deletes it.
    QWidget& window = *new QWidget;
    // Becomes null by itself when another owner deletes the window, so the destructor can tell
    // whether anything is left to delete. It must stay declared after window, whose address it
    // takes.
    QPointer<QWidget> ownWindow{&window};
    TEdit* outside;
    TPageControl* pages;
    TTabSheet* client;
    TTabSheet* contacts;
    TEdit* clientBox;
    TEdit* name;
    TEdit* phone;

    Pages()
    {
        auto* layout = new QVBoxLayout(&window);
        outside = new TEdit(&window);
        layout->addWidget(outside);
        pages = new TPageControl(&window);
        layout->addWidget(pages);
        client = new TTabSheet();
        client->setObjectName(QStringLiteral("tshCliente"));
        clientBox = new TEdit(client);
        clientBox->setGeometry(4, 4, 100, 22);
        contacts = new TTabSheet();
        contacts->setObjectName(QStringLiteral("tshInterlocutor"));
        contacts->setEnabled(false);
        name = new TEdit(contacts);
        name->setGeometry(4, 4, 100, 22);
        phone = new TEdit(contacts);
        phone->setGeometry(4, 30, 100, 22);
        pages->addTab(client, QStringLiteral("Cliente"));
        pages->addTab(contacts, QStringLiteral("Interlocutor"));
        // The calls chain the boxes as outside, name, phone, clientBox. They come after addTab
        // because setTabOrder needs both widgets in the same window, and the sheets start without
        // a parent. Tests count on Tab leading from outside to name, and on name coming before
        // phone within its sheet.
        QWidget::setTabOrder(outside, name);
        QWidget::setTabOrder(name, phone);
        QWidget::setTabOrder(phone, clientBox);
    }
    // After an MDI frame has deleted the window the pointer is null, and deleting null does
    // nothing.
    ~Pages() { delete ownWindow.data(); }

    // Returns false if the window does not become active in time. Tests that check hasFocus need
    // this first, since a widget has the focus only in an active window.
    bool show()
    {
        window.resize(300, 200);
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }

    // Clicks the middle of the tab in the tab bar's own coordinates. Nothing is checked here, so a
    // test can also click a disabled tab and see that the page stays.
    void clickTab(int index)
    {
        QTabBar* bar = pages->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }
};

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for its namesake. The class has no fields: each test builds its own widgets, so none depends on
// another having run.
class TestPages : public QObject {
    Q_OBJECT
private slots:
    void disabledSheetCannotBeChosen();
    void codeBringsAPageToTheFront();
    void enablingThePageControlKeepsASheetDisabled();
    void sheetEnterRunsWhenFocusComesFromOutside();
    void captionAndGeometry();
    void flatButtonClick();
    void keysSwitchPagesAndFocusTheFirstControl_data();
    void keysSwitchPagesAndFocusTheFirstControl();
};

void TestPages::disabledSheetCannotBeChosen()
{
    Pages p;
    QVERIFY(p.show());
    QVERIFY(!p.pages->tabBar()->isTabEnabled(1));
    p.clickTab(1);
    QCOMPARE(p.pages->ActivePage(), p.client);
    // The box was never disabled itself; it is disabled through its sheet, and Qt gives no focus
    // to a disabled widget.
    p.name->setFocus();
    QVERIFY(!p.name->hasFocus());
    QVERIFY(!p.name->isEnabled());

    p.contacts->setEnabled(true);
    QVERIFY(p.pages->tabBar()->isTabEnabled(1));
    p.clickTab(1);
    QCOMPARE(p.pages->ActivePage(), p.contacts);
    p.name->setFocus();
    QVERIFY(p.name->hasFocus());

    // Disabling it again while it is in front: its boxes can no longer be used.
    p.contacts->setEnabled(false);
    QVERIFY(!p.pages->tabBar()->isTabEnabled(1));
    QVERIFY(!p.name->isEnabled());
    QVERIFY(!p.name->hasFocus());
}

void TestPages::codeBringsAPageToTheFront()
{
    // The window is never shown in this test, so the active page has to follow from the calls
    // alone.
    Pages p;
    p.contacts->setEnabled(true);
    p.pages->SetActivePage(p.contacts);
    QCOMPARE(p.pages->ActivePage(), p.contacts);
    p.pages->SetActivePage(p.client);
    QCOMPARE(p.pages->ActivePage(), p.client);
    QCOMPARE(p.pages->currentIndex(), 0);
    QCOMPARE(p.pages->Pages(1), p.contacts);
    QCOMPARE(p.contacts->PageIndex(), 1);
    QCOMPARE(p.contacts->PageControl(), p.pages);

    // Disabling the sheet in front puts an enabled one there; a disabled sheet is not brought
    // to the front, neither by a click nor by code.
    p.pages->SetActivePage(p.contacts);
    p.contacts->setEnabled(false);
    QCOMPARE(p.pages->ActivePage(), p.client);
    // The request is ignored without an error: the client sheet stays active.
    p.pages->SetActivePage(p.contacts);
    QCOMPARE(p.pages->ActivePage(), p.client);
    p.clickTab(1);
    QCOMPARE(p.pages->ActivePage(), p.client);
}

void TestPages::enablingThePageControlKeepsASheetDisabled()
{
    Pages p;
    // Disabling a parent disables its children too, and enabling it again brings back only those
    // not disabled on their own. The contacts sheet was disabled explicitly in the constructor, so
    // it and its tab must stay so.
    p.pages->setEnabled(false);
    p.pages->setEnabled(true);
    QVERIFY(p.pages->tabBar()->isTabEnabled(0));
    QVERIFY(!p.pages->tabBar()->isTabEnabled(1));
    QVERIFY(p.client->isEnabled());
    QVERIFY(!p.contacts->isEnabled());
}

void TestPages::sheetEnterRunsWhenFocusComesFromOutside()
{
    Pages p;
    // The sheet is enabled first because SetActivePage does not bring a disabled one to the front.
    p.contacts->setEnabled(true);
    p.pages->SetActivePage(p.contacts);
    QStringList log;
    p.contacts->OnEnter = [&](QObject* s) { log << QStringLiteral("enter ") + s->objectName(); };
    p.contacts->OnExit = [&](QObject* s) { log << QStringLiteral("exit ") + s->objectName(); };
    p.name->OnEnter = [&](QObject*) { log << QStringLiteral("enter name"); };
    QVERIFY(p.show());
    p.outside->setFocus();
    QVERIFY(p.outside->hasFocus());

    QTest::keyClick(p.outside, Qt::Key_Tab);
    QVERIFY(p.name->hasFocus());
    // The sheet's enter comes before that of its box. The log is never cleared, so this also shows
    // that opening the window did not enter the sheet.
    QCOMPARE(log, (QStringList{"enter tshInterlocutor", "enter name"}));

    QTest::keyClick(p.name, Qt::Key_Tab);  // within the sheet: nothing more for the sheet
    QVERIFY(p.phone->hasFocus());
    QCOMPARE(log.size(), 2);

    // Only the sheet has an exit handler here, so leaving from phone adds one entry, the third.
    p.outside->setFocus();
    QCOMPARE(log, (QStringList{"enter tshInterlocutor", "enter name", "exit tshInterlocutor"}));
}

void TestPages::captionAndGeometry()
{
    Pages p;
    QCOMPARE(p.client->Caption(), QStringLiteral("Cliente"));
    p.contacts->setCaption(QStringLiteral("Contatos"));
    QCOMPARE(p.pages->tabText(1), QStringLiteral("Contatos"));

    TPanel panel;
    auto* group = new TGroupBox(&panel);
    group->setGeometry(4, 93, 562, 261);
    // Each setter changes one value and leaves the rest: the top goes from 93 to 4 with the left
    // still 4, then the height from 261 to 100 with the width still 562.
    group->setTop(4);
    QCOMPARE(group->Top(), 4);
    QCOMPARE(group->Left(), 4);
    group->setHeight(100);
    QCOMPARE(group->Height(), 100);
    QCOMPARE(group->Width(), 562);
    group->setCaption(QStringLiteral("Ponto de referência"));
    QCOMPARE(group->title(), QStringLiteral("Ponto de referência"));
}

void TestPages::flatButtonClick()
{
    TButtonFlat button;
    QVERIFY(button.autoRaise());
    int clicks = 0;
    QObject* sender = nullptr;
    button.OnClick = [&](QObject* s) {
        ++clicks;
        sender = s;
        throw std::runtime_error("shown, not thrown on");  // goes to the presenter, not out of Qt
    };
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QCOMPARE(sender, &button);
    button.setEnabled(false);
    // Click called from code respects the disabled state as well: the handler does not run and the
    // count stays 1.
    button.Click();
    QCOMPARE(clicks, 1);
}

void TestPages::keysSwitchPagesAndFocusTheFirstControl_data()
{
    QTest::addColumn<bool>("inMdi");
    QTest::addColumn<QKeyCombination>("key");
    // Five keys in two settings give ten rows. Shift+Tab may arrive as Backtab or as Tab with
    // Shift held, so both forms are tried. The MDI rows matter because QMdiArea uses Ctrl+Tab
    // itself to change child windows.
    for (const bool mdi : {false, true}) {
        const char* where = mdi ? "MDI child" : "window";
        QTest::addRow("%s, Ctrl+Tab", where) << mdi << (Qt::CTRL | Qt::Key_Tab);
        QTest::addRow("%s, Ctrl+PgDn", where) << mdi << (Qt::CTRL | Qt::Key_PageDown);
        QTest::addRow("%s, Ctrl+PgUp", where) << mdi << (Qt::CTRL | Qt::Key_PageUp);
        QTest::addRow("%s, Ctrl+Shift+Tab", where) << mdi << (Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab);
        QTest::addRow("%s, Ctrl+Shift+Tab as Tab", where) << mdi << (Qt::CTRL | Qt::SHIFT | Qt::Key_Tab);
    }
}

// Two pages: forward and back both reach the other one, whose first control in tab order takes
// the focus; a disabled page is passed over.
void TestPages::keysSwitchPagesAndFocusTheFirstControl()
{
    QFETCH(bool, inMdi);
    QFETCH(QKeyCombination, key);
    Pages p;
    // Declared after p, so it is destroyed first and takes the window with it when that was added
    // to the area; ownWindow is then null.
    QMainWindow main;
    if (inMdi) {
        auto* area = new QMdiArea;
        main.setCentralWidget(area);
        area->addSubWindow(&p.window)->resize(320, 240);
        main.resize(640, 480);
        main.show();
        main.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&main));
    } else {
        QVERIFY(p.show());
    }
    p.clientBox->setFocus();
    QVERIFY(p.clientBox->hasFocus());

    QTest::keyClick(p.clientBox, key.key(), key.keyboardModifiers());
    QCOMPARE(p.pages->ActivePage(), p.client);  // the other page is disabled
    QVERIFY(p.clientBox->hasFocus());

    p.contacts->setEnabled(true);
    // With two pages one key serves both ways: from page 0 forward gives 1 and back wraps round to
    // 1, and from page 1 either direction gives 0.
    QTest::keyClick(p.clientBox, key.key(), key.keyboardModifiers());
    QCOMPARE(p.pages->ActivePage(), p.contacts);
    QVERIFY(p.name->hasFocus());
    QTest::keyClick(p.name, key.key(), key.keyboardModifiers());
    QCOMPARE(p.pages->ActivePage(), p.client);
    QVERIFY(p.clientBox->hasFocus());
}

KLV_QTEST_MAIN(TestPages)
#include "test_pages.moc"
