// The edit boxes: change events, key filters, limits, colours, masks and the date box.

#include "support/QtTestMain.h"

#include "controls/Colors.h"
#include "controls/TComboBox.h"
#include "controls/TDateEditPlus.h"
#include "controls/TEdit.h"
#include "controls/TMaskEdit.h"
#include "controls/TMemo.h"
#include "grid/TDBGrid.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <optional>

using namespace klv::framework;

namespace {

void digitsOnly(QObject*, QChar& key)
{
    if (!(key.isDigit() && key.unicode() < 128) && key.unicode() != 8)
        key = QChar();
}

void upperCaseLetters(QObject*, QChar& key)
{
    if (key >= QLatin1Char('a') && key <= QLatin1Char('z'))
        key = key.toUpper();
}

// Types text as key presses; QTest only knows ASCII keys, so other letters go as plain key events.
void typeText(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(w, char(c.unicode()));
        } else {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &release);
        }
    }
}

}  // namespace

class TestEdit : public QObject {
    Q_OBJECT
private slots:
    void changeEvents_data();
    void changeEvents();
    void clearingRunsDownTheChain();
    void keyFilter_data();
    void keyFilter();
    void filterBlocksPasteShortcut();
    void filterSeesComposedCharacters();
    void maxLength();
    void colourIsReadableAndPainted();
    void textIsReadableOnEveryColour_data();
    void textIsReadableOnEveryColour();
    void coloursPutOnInABatchAreTheOnesPutOnAtOnce();
    void altLetterIsNeverTyped();
    void maskedTextWithoutLiterals();
    void dateBox_data();
    void dateBox();
    void dateBoxZeroDateShowsEmpty();
    void boxSetManyTimesShowsTheLastText();
    void boxSetAgainAfterAnyChangeShowsTheTextAsJustSet();
    void memoChangeRules();
    void comboIsAFixedList();
};

// Each row: the box's text before, the operation, how many change events it must run.
void TestEdit::changeEvents_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<int>("events");
    QTest::addColumn<QString>("after");
    QTest::newRow("same text") << "0055"
                               << "setText"
                               << "0055" << 0 << "0055";
    QTest::newRow("empty onto empty") << ""
                                      << "setText"
                                      << "" << 0 << "";
    QTest::newRow("other text") << "0055"
                                << "setText"
                                << "0001" << 1 << "0001";
    QTest::newRow("empty text") << "0055"
                                << "setText"
                                << "" << 1 << "";
    QTest::newRow("clear filled") << "0055"
                                  << "Clear"
                                  << "" << 1 << "";
    QTest::newRow("clear empty") << ""
                                 << "Clear"
                                 << "" << 1 << "";
    QTest::newRow("typed two") << ""
                               << "type"
                               << "ab" << 2 << "ab";
}

void TestEdit::changeEvents()
{
    QFETCH(QString, before);
    QFETCH(QString, operation);
    QFETCH(QString, argument);
    QFETCH(int, events);
    QFETCH(QString, after);

    TEdit box;
    box.setText(before);
    int count = 0;
    QObject* sender = nullptr;
    box.OnChange = [&](QObject* s) {
        ++count;
        sender = s;
    };
    if (operation == QLatin1String("setText"))
        box.setText(argument);
    else if (operation == QLatin1String("Clear"))
        box.Clear();
    else
        QTest::keyClicks(&box, argument);
    QCOMPARE(count, events);
    QCOMPARE(box.Text(), after);
    if (events > 0)
        QCOMPARE(sender, &box);
}

// Country -> state -> municipality: clearing the first empties the others even when they are
// already empty, because Clear() always reports the change.
void TestEdit::clearingRunsDownTheChain()
{
    TEdit country, state, municipality, municipalityName;
    country.OnChange = [&](QObject*) { state.Clear(); };
    state.OnChange = [&](QObject*) { municipality.Clear(); };
    int nameCleared = 0;
    municipality.OnChange = [&](QObject*) {
        municipalityName.Clear();
        ++nameCleared;
    };

    state.setText(QStringLiteral("SP"));
    municipality.setText(QStringLiteral("0001"));
    municipalityName.setText(QStringLiteral("São Paulo"));
    nameCleared = 0;
    country.setText(QStringLiteral("0055"));
    QCOMPARE(state.Text(), QString());
    QCOMPARE(municipality.Text(), QString());
    QCOMPARE(municipalityName.Text(), QString());
    QCOMPARE(nameCleared, 1);

    // Everything below is empty now; a new change still runs the whole chain once.
    country.setText(QStringLiteral("0001"));
    QCOMPARE(nameCleared, 2);
}

void TestEdit::keyFilter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::newRow("digits keep digits") << "digits"
                                        << "12a-3 4.(5)"
                                        << "12345";
    QTest::newRow("digits drop accents") << "digits"
                                         << "1é2"
                                         << "12";
    QTest::newRow("upper letters") << "upper"
                                   << "sp"
                                   << "SP";
    QTest::newRow("upper keeps others") << "upper"
                                        << "a1é-"
                                        << "A1é-";
    QTest::newRow("no filter") << "none"
                               << "a-1"
                               << "a-1";
}

void TestEdit::keyFilter()
{
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    TEdit box;
    if (filter == QLatin1String("digits"))
        box.OnKeyPress = digitsOnly;
    else if (filter == QLatin1String("upper"))
        box.OnKeyPress = upperCaseLetters;
    typeText(&box, typed);
    QCOMPARE(box.Text(), expected);

    // Backspace passes the digit filter as character 8 and deletes.
    QTest::keyClick(&box, Qt::Key_Backspace);
    QCOMPARE(box.Text(), expected.left(expected.size() - 1));

    // A filter that discards backspace keeps the text.
    box.OnKeyPress = [](QObject*, QChar& key) {
        if (key.unicode() == 8)
            key = QChar();
    };
    const QString kept = box.Text();
    QTest::keyClick(&box, Qt::Key_Backspace);
    QCOMPARE(box.Text(), kept);
}

void TestEdit::filterBlocksPasteShortcut()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("99"));
    if (QGuiApplication::clipboard()->text() != QLatin1String("99"))
        QSKIP("no clipboard on this platform");

    TEdit plain;
    QTest::keyClick(&plain, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(plain.Text(), QStringLiteral("99"));  // the shortcut pastes when nothing filters it

    TEdit filtered;
    QList<int> seen;
    filtered.OnKeyPress = [&](QObject* s, QChar& key) {
        seen.append(key.unicode());
        digitsOnly(s, key);
    };
    QTest::keyClick(&filtered, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(filtered.Text(), QString());
    QCOMPARE(seen, QList<int>{22});
}

// Accented letters often arrive composed by an input method rather than as key presses.
void TestEdit::filterSeesComposedCharacters()
{
    TEdit box;
    box.OnKeyPress = digitsOnly;
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("é1ç2"));
    QApplication::sendEvent(&box, &composed);
    QCOMPARE(box.Text(), QStringLiteral("12"));

    TEdit plain;
    QApplication::sendEvent(&plain, &composed);
    QCOMPARE(plain.Text(), QStringLiteral("é1ç2"));
}

void TestEdit::maxLength()
{
    TEdit box;
    QCOMPARE(box.MaxLength(), 0);
    QTest::keyClicks(&box, QString(300, QLatin1Char('x')));
    QCOMPARE(box.Text().size(), 300);

    TEdit state;
    state.setMaxLength(2);
    state.OnKeyPress = upperCaseLetters;
    QCOMPARE(state.MaxLength(), 2);
    QTest::keyClicks(&state, QStringLiteral("spx"));
    QCOMPARE(state.Text(), QStringLiteral("SP"));

    state.setMaxLength(0);
    QCOMPARE(state.MaxLength(), 0);
}

void TestEdit::colourIsReadableAndPainted()
{
    const QPalette system = QApplication::palette();
    const struct {
        TColor color;
        QPalette::ColorRole role;
    } cases[] = {{clInfoBk, QPalette::ToolTipBase}, {clWindow, QPalette::Base}, {clBtnFace, QPalette::Button}};
    QVERIFY(system.color(QPalette::ToolTipBase) != system.color(QPalette::Base));

    TEdit box;
    box.resize(120, 24);
    for (const auto& c : cases) {
        box.setColor(c.color);
        QCOMPARE(box.Color(), c.color);
        QCOMPARE(box.palette().color(QPalette::Base), system.color(c.role));
        const QImage picture = box.grab().toImage();
        QCOMPARE(picture.pixelColor(picture.width() / 2, picture.height() / 2), system.color(c.role));
    }
    // A disabled read-only display keeps its colour.
    box.setColor(clBtnFace);
    box.setEnabled(false);
    QCOMPARE(box.palette().color(QPalette::Disabled, QPalette::Base), system.color(QPalette::Button));
}

void TestEdit::textIsReadableOnEveryColour_data()
{
    QTest::addColumn<int>("color");
    QTest::addColumn<bool>("enabled");
    for (const TColor c : {clWindow, clInfoBk, clBtnFace})
        for (const bool enabled : {true, false})
            QTest::addRow("%s, %s",
                          c == clWindow   ? "clWindow"
                          : c == clInfoBk ? "clInfoBk"
                                          : "clBtnFace",
                          enabled ? "enabled" : "disabled")
                << int(c) << enabled;
}

// The read-only name displays are disabled boxes in clBtnFace: what they show must be readable
// (contrast of at least 4.5:1), as painted, not only as set in the palette.
void TestEdit::textIsReadableOnEveryColour()
{
    QFETCH(int, color);
    QFETCH(bool, enabled);
    TEdit box;
    box.setColor(TColor(color));
    box.setEnabled(enabled);
    box.setText(QStringLiteral("MMMMMMMM"));
    box.resize(160, 26);
    const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
    const QColor base = box.palette().color(group, QPalette::Base);
    QVERIFY(contrastRatio(base, box.palette().color(group, QPalette::Text)) >= kReadableContrast);

    const QImage picture = box.grab().toImage();
    double best = 1.0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 4; x < picture.width() / 2; ++x)
            best = std::max(best, contrastRatio(base, picture.pixelColor(x, y)));
    QVERIFY2(best >= kReadableContrast, qPrintable(QString::number(best)));
}

namespace {

// The coloured controls of a small form, made inside a page that has no parent yet (as a .ui
// makes its tab pages) and then put in a frame whose palette sets its own window and text
// colours, coloured as a design colours them, some disabled, one deleted on the way.
struct ColouredControls {
    QWidget frame;
    QList<QWidget*> controls;

    ColouredControls()
    {
        QPalette own = frame.palette();
        own.setColor(QPalette::Window, Qt::darkCyan);
        own.setColor(QPalette::Disabled, QPalette::Text, Qt::darkRed);
        frame.setPalette(own);
        auto* page = new QWidget;
        const TColor colours[] = {clWindow, clInfoBk, clBtnFace, clInfoBk, clWindow, clBtnFace};
        for (int i = 0; i < 6; ++i) {
            auto* box = new TEdit(page);
            box->setColor(colours[i]);
            if (i == 1) {
                box->setColor(clBtnFace);
                box->setColor(clInfoBk);
            }
            if (i == 3)
                box->setFontColor(clBlue);
            if (i == 2 || i == 5)
                box->setEnabled(false);
            controls << box;
        }
        delete new TEdit(page);
        auto* memo = new TMemo(page);
        memo->setColor(clBtnFace);
        auto* grid = new TDBGrid(page);
        grid->setColor(clInfoBk);
        controls << memo << grid;
        page->setParent(&frame);
        // A box coloured twice before its batch ends, and one left in its default colour.
        static_cast<TEdit*>(controls[0])->setColor(clInfoBk);
        static_cast<TEdit*>(controls[4])->setColor(clInfoBk);
        static_cast<TEdit*>(controls[4])->setColor(clBtnFace);
        controls << new TEdit(&frame);
    }
};

void comparePalettes(const ColouredControls& atOnce, const ColouredControls& batched)
{
    QCOMPARE(batched.controls.size(), atOnce.controls.size());
    for (qsizetype i = 0; i < atOnce.controls.size(); ++i) {
        const QWidget* a = atOnce.controls[i];
        const QWidget* b = batched.controls[i];
        QVERIFY2(a->palette() == b->palette(), qPrintable(QStringLiteral("control %1").arg(i)));
        QCOMPARE(b->palette().resolveMask(), a->palette().resolveMask());
        QCOMPARE(b->testAttribute(Qt::WA_SetPalette), a->testAttribute(Qt::WA_SetPalette));
    }
}

}  // namespace

// Controls made while a batch is in force end with exactly the palettes they would have had
// with each put on at once, the inherited roles and the later palette changes included.
void TestEdit::coloursPutOnInABatchAreTheOnesPutOnAtOnce()
{
    const ColouredControls atOnce;
    std::optional<ColouredControls> batched;
    {
        const PaletteBatch outer;
        {
            const PaletteBatch inner;
            batched.emplace();
        }
        // Not before the last batch ends: until then each shows what it inherits.
        QCOMPARE(batched->controls[1]->palette().color(QPalette::Base), batched->frame.palette().color(QPalette::Base));
    }
    comparePalettes(atOnce, *batched);
    QVERIFY(batched->controls[1]->palette().color(QPalette::Base) != batched->frame.palette().color(QPalette::Base));

    // Afterwards both follow the frame's and the application's palettes alike.
    QPalette frame = atOnce.frame.palette();
    frame.setColor(QPalette::Button, Qt::darkGreen);
    const_cast<QWidget&>(atOnce.frame).setPalette(frame);
    batched->frame.setPalette(frame);
    comparePalettes(atOnce, *batched);

    // The application's palette changing while a batch waits.
    const QPalette application = QApplication::palette();
    const ColouredControls madeBefore;
    std::optional<ColouredControls> waiting;
    {
        const PaletteBatch batch;
        waiting.emplace();
        QPalette other = application;
        other.setColor(QPalette::ToolTipBase, Qt::yellow);
        QApplication::setPalette(other);
    }
    comparePalettes(madeBefore, *waiting);
    QApplication::setPalette(application);
    comparePalettes(madeBefore, *waiting);
}

// Alt+letter belongs to the labels' mnemonics: neither a box nor a memo types it.
void TestEdit::altLetterIsNeverTyped()
{
    QWidget window;
    auto* box = new TEdit(&window);
    auto* memo = new TMemo(&window);
    box->setGeometry(0, 0, 100, 24);
    memo->setGeometry(0, 30, 100, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    for (QWidget* w : {static_cast<QWidget*>(box), static_cast<QWidget*>(memo)}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_E, Qt::AltModifier);
        QTest::keyClick(w, Qt::Key_A);
    }
    QCOMPARE(box->Text(), QStringLiteral("a"));
    QCOMPARE(memo->Text(), QStringLiteral("a"));
}

void TestEdit::maskedTextWithoutLiterals()
{
    TMaskEdit box;
    int changes = 0;
    box.OnChange = [&](QObject*) { ++changes; };

    box.setEditMask(QStringLiteral("99.999.999/9999-99"));
    QCOMPARE(box.Text(), QString());
    QCOMPARE(changes, 0);  // an empty box stays empty under a new mask

    QTest::keyClicks(&box, QStringLiteral("12345678000199"));
    QCOMPARE(box.Text(), QStringLiteral("12345678000199"));
    QCOMPARE(box.DisplayText(), QStringLiteral("12.345.678/0001-99"));
    QCOMPARE(changes, 14);

    box.setEditMask(QString());  // removed at run time: the digits stay, the literals go
    QCOMPARE(box.EditMask(), QString());
    QCOMPARE(box.Text(), QStringLiteral("12345678000199"));
    QCOMPARE(box.DisplayText(), QStringLiteral("12345678000199"));

    box.setEditMask(QStringLiteral("999.999.999-99;_"));
    box.setText(QStringLiteral("123456789"));
    QCOMPARE(box.DisplayText(), QStringLiteral("123.456.789-__"));
    QCOMPARE(box.Text(), QStringLiteral("123456789"));

    changes = 0;
    box.Clear();
    QCOMPARE(box.Text(), QString());
    QCOMPARE(changes, 1);
}

void TestEdit::dateBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QDate>("date");
    QTest::newRow("a date") << "15031980" << true << QDate(1980, 3, 15);
    QTest::newRow("typed with slashes") << "15/03/1980" << true << QDate(1980, 3, 15);
    QTest::newRow("leap day") << "29022000" << true << QDate(2000, 2, 29);
    QTest::newRow("no such day") << "31021980" << false << TDateEditPlus::ZeroDate();
    QTest::newRow("half typed") << "1503" << false << TDateEditPlus::ZeroDate();
    QTest::newRow("nothing") << "" << false << TDateEditPlus::ZeroDate();
}

void TestEdit::dateBox()
{
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QFETCH(QDate, date);

    TDateEditPlus box;
    box.setValidDateColor(clBlue);
    QTest::keyClicks(&box, typed);
    QCOMPARE(box.GetDate(), date);
    QCOMPARE(box.CheckValidDate(), valid);
    const QColor text = box.palette().color(QPalette::Text);
    if (valid) {
        QCOMPARE(text, QColor(Qt::blue));
        QCOMPARE(box.FontColor(), std::optional<TColor>(clBlue));
    } else {
        QCOMPARE(text, QApplication::palette().color(QPalette::Text));
    }
}

void TestEdit::dateBoxZeroDateShowsEmpty()
{
    TDateEditPlus box;
    QCOMPARE(box.GetDate(), QDate(1899, 12, 30));
    QVERIFY(box.IsEmpty());
    QCOMPARE(box.Text(), QString());

    int changes = 0;
    box.OnChange = [&](QObject*) { ++changes; };
    box.SetDate(QDate(1975, 7, 4));
    QCOMPARE(box.DisplayText(), QStringLiteral("04/07/1975"));
    QCOMPARE(box.Text(), QStringLiteral("04/07/1975"));
    QCOMPARE(box.GetDate(), QDate(1975, 7, 4));
    QCOMPARE(changes, 1);

    box.SetDate(TDateEditPlus::ZeroDate());
    QVERIFY(box.IsEmpty());
    QCOMPARE(box.Text(), QString());
    QCOMPARE(box.GetDate(), TDateEditPlus::ZeroDate());
    QCOMPARE(changes, 2);

    box.SetDate(QDate());  // a null date shows as empty too, and is no change now
    QVERIFY(box.IsEmpty());
    QCOMPARE(changes, 2);
}

// A box set again and again before it is drawn (a walk over records) runs every change event at
// once and holds each text at once; drawn, it shows the last one as a box set only to it does.
void TestEdit::boxSetManyTimesShowsTheLastText()
{
    QWidget window;
    auto* walked = new TEdit(&window);
    auto* once = new TEdit(&window);
    for (TEdit* box : {walked, once})
        box->setFocusPolicy(Qt::NoFocus);  // neither draws a cursor
    walked->setGeometry(10, 10, 200, 24);
    once->setGeometry(10, 50, 200, 24);
    window.resize(220, 90);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    int changes = 0;
    walked->OnChange = [&](QObject*) { ++changes; };
    for (int i = 1; i <= 50; ++i) {
        walked->setText(QStringLiteral("pessoa%1@example.com.br").arg(i));
        QCOMPARE(walked->Text(), QStringLiteral("pessoa%1@example.com.br").arg(i));
        QCOMPARE(walked->cursorPosition(), int(walked->Text().size()));
    }
    QCOMPARE(changes, 50);
    once->setText(QStringLiteral("pessoa50@example.com.br"));
    // Drawn before the event loop turned: the paint lays the text out first.
    QCOMPARE(walked->grab().toImage(), once->grab().toImage());
    QCOMPARE(walked->echoMode(), QLineEdit::Normal);

    walked->setText(QStringLiteral("outra"));
    walked->setText(QStringLiteral("de novo"));
    QCoreApplication::processEvents();  // the next turn lays it out without a paint
    QCOMPARE(walked->echoMode(), QLineEdit::Normal);
    QCOMPARE(walked->displayText(), QStringLiteral("de novo"));
    QCOMPARE(changes, 52);
}

// Setting the text the box was last given puts the box back as setting it leaves it, whatever
// moved in between: the cursor, the selection, typing, a deletion, the modified flag.
void TestEdit::boxSetAgainAfterAnyChangeShowsTheTextAsJustSet()
{
    TEdit box;
    const QString text = QStringLiteral("2125480001");
    auto expectJustSet = [&] {
        box.setText(text);
        QCOMPARE(box.Text(), text);
        QCOMPARE(box.cursorPosition(), int(text.size()));
        QVERIFY(!box.hasSelectedText());
        QVERIFY(!box.isModified());
        QVERIFY(!box.isUndoAvailable());
        QVERIFY(box.showsAsIfJustSet(text));
    };
    int changes = 0;
    box.OnChange = [&](QObject*) { ++changes; };
    expectJustSet();
    QCOMPARE(changes, 1);
    expectJustSet();  // the same text again changes nothing
    QCOMPARE(changes, 1);

    box.setCursorPosition(3);
    expectJustSet();
    box.setSelection(1, 4);
    expectJustSet();
    box.setModified(true);
    expectJustSet();
    box.end(false);
    QTest::keyClick(&box, Qt::Key_Backspace);
    QCOMPARE(box.Text(), text.chopped(1));
    expectJustSet();
    box.selectAll();
    box.del();
    QVERIFY(box.Text().isEmpty());
    expectJustSet();
    box.QLineEdit::setText(QStringLiteral("outro"));
    expectJustSet();
    box.Clear();
    QVERIFY(box.Text().isEmpty());
    expectJustSet();
    QCOMPARE(changes, 9);  // the first, each change in between and its way back
}

void TestEdit::memoChangeRules()
{
    TMemo memo;
    int changes = 0;
    memo.OnChange = [&](QObject*) { ++changes; };
    memo.setText(QStringLiteral("perto da praça"));
    QCOMPARE(changes, 1);
    memo.setText(QStringLiteral("perto da praça"));
    QCOMPARE(changes, 1);
    memo.setLines({QStringLiteral("um"), QStringLiteral("dois")});
    QCOMPARE(memo.Text(), QStringLiteral("um\ndois"));
    QCOMPARE(memo.Lines(), (QStringList{QStringLiteral("um"), QStringLiteral("dois")}));
    QCOMPARE(changes, 2);
    memo.Clear();
    memo.Clear();
    QCOMPARE(changes, 4);
    QTest::keyClicks(&memo, QStringLiteral("ab"));
    QCOMPARE(memo.Text(), QStringLiteral("ab"));
    QCOMPARE(changes, 6);
    memo.setColor(clBtnFace);
    QCOMPARE(memo.Color(), clBtnFace);
    QCOMPARE(memo.palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
}

void TestEdit::comboIsAFixedList()
{
    TComboBox combo;
    combo.addItems({QString(), QStringLiteral("Comercial"), QStringLiteral("Residencial")});
    QVERIFY(!combo.isEditable());
    QCOMPARE(combo.ItemIndex(), 0);
    int changes = 0;
    combo.OnChange = [&](QObject*) { ++changes; };
    combo.setItemIndex(2);
    QCOMPARE(combo.Text(), QStringLiteral("Residencial"));
    QCOMPARE(changes, 1);
    combo.setItemIndex(2);
    QCOMPARE(changes, 1);
    QTest::keyClick(&combo, Qt::Key_Up);
    QCOMPARE(combo.ItemIndex(), 1);
    QCOMPARE(changes, 2);
    // Typing makes no text of its own: it can only choose an item.
    QVERIFY(!combo.lineEdit());
    QTest::keyClicks(&combo, QStringLiteral("xyz"));
    QCOMPARE(combo.ItemIndex(), 1);
}

KLV_QTEST_MAIN(TestEdit)
#include "test_edit.moc"
