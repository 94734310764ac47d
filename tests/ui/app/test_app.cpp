// The application object, its message boxes and the busy indicator, on real widgets.

#include "app/MessageBoxPresenter.h"
#include "app/ShowAvi.h"
#include "app/TApplication.h"
#include "app/Translations.h"
#include "dataset/TClientDataSet.h"  // TDataSource.h needs the complete record-set type
#include "dataset/TDataSource.h"
#include "services/Services.h"

#include <QApplication>
#include <QBackingStore>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "support/QtTestMain.h"
#include <functional>
#include <memory>
#include <stdexcept>

using namespace klv::framework;

namespace {

// Stands in for the message boxes so that MensErro() does not block: errors are kept in order,
// information is dropped and each question is answered no.
class RecordingPresenter final : public IMessagePresenter {
public:
    QStringList errors;
    void error(QWidget*, const QString& text) override { errors << text; }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return false; }
};

// Runs act on the modal window as soon as one is up (a message box blocks its caller).
void whenModal(std::function<void(QWidget*)> act)
{
    // Must be called before the code that blocks: the box's own event loop is what fires this
    // timer. It polls until a modal window appears, so each call needs one to follow; otherwise it
    // would act on a later one.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            // Stopped before `act`, which may run events and would otherwise be entered again.
            // Deletion is deferred because the timer is still emitting the signal, and deleting it
            // here would destroy the lambda in mid-run.
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start();
}

QMessageBox* asBox(QWidget* w)
{
    return qobject_cast<QMessageBox*>(w);
}

class Form : public QWidget {
public:
    explicit Form(QWidget* parent = nullptr) : QWidget(parent) { resize(400, 300); }
};

}  // namespace

// Each test builds its own TApplication on the stack, since a second one cannot exist beside it,
// and leaves none behind for the next test. Tests of modal boxes arm whenModal() first, copy what
// they need from the box into locals, and compare after the call has returned, when the box is
// gone.
class AppTest : public QObject {
    Q_OBJECT
private slots:
    void singleInstanceOwnsFormsAndMainWindow()
    {
        QVERIFY(!TApplication::instance());
        // Declared outside the inner block so that they outlive the application: a QPointer turns
        // null when its object is destroyed, which is how the end of the test sees that both
        // windows went with it.
        QPointer<Form> form;
        QPointer<QMainWindow> main;
        {
            TApplication app;
            QCOMPARE(TApplication::instance(), &app);
            QVERIFY_THROWS_EXCEPTION(std::logic_error, TApplication second);
            form = app.CreateForm<Form>();
            QVERIFY(form);
            QCOMPARE(app.forms(), QList<QWidget*>{form.data()});
            main = app.MainForm();
            QCOMPARE(app.MainForm(), main.data());
            QCOMPARE(main->centralWidget(), app.mdiArea());
            QVERIFY(qobject_cast<QMdiArea*>(main->centralWidget()));

            // A form the host shows in the MDI area stays the application's.
            app.mdiArea()->addSubWindow(form);
            // A form deleted by its user must leave the list by itself: the count goes from 2 back
            // to 1, and the application must not delete it again.
            auto* closedEarly = app.CreateForm<Form>();
            delete closedEarly;
            QCOMPARE(app.forms().size(), 1);
        }
        QVERIFY(!form);
        QVERIFY(!main);
        QVERIFY(!TApplication::instance());
    }

    void presenterAndLocalCache()
    {
        TApplication app;
        RecordingPresenter recorder;
        app.setPresenter(&recorder);
        // With true as second argument MensErro() reports the text and then throws EAbort; with
        // false, as in the critical box test, it returns.
        QVERIFY_THROWS_EXCEPTION(EAbort, MensErro(QStringLiteral("País não cadastrado."), true));
        QCOMPARE(recorder.errors, QStringList{QStringLiteral("País não cadastrado.")});
        // Null brings back the real message boxes. It also detaches the recorder, which is
        // declared after the application and so is destroyed before it.
        app.setPresenter(nullptr);
        QVERIFY(dynamic_cast<MessageBoxPresenter*>(app.presenter()));
        QCOMPARE(&messagePresenter(), app.presenter());

        QStringList refreshed;
        app.setLocalCacheHandler([&](const QString& table) { refreshed << table; });
        AtualizaLocalCache({QStringLiteral("CLIENTE")});
        QCOMPARE(refreshed, QStringList{QStringLiteral("CLIENTE")});
    }

    void errorIsACriticalBox()
    {
        TApplication app;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;
        whenModal([&](QWidget* w) {
            // A QVERIFY that fails in here leaves just the lambda, not the test; the comparisons
            // after the call then see the untouched defaults.
            QMessageBox* box = asBox(w);
            QVERIFY(box);
            text = box->text();
            icon = box->icon();
            buttons = int(box->buttons().size());
            QTest::keyClick(box, Qt::Key_Return);
        });
        MensErro(QStringLiteral("Município não cadastrado."), false);
        QCOMPARE(text, QStringLiteral("Município não cadastrado."));
        QCOMPARE(icon, QMessageBox::Critical);
        QCOMPARE(buttons, 1);
    }

    void informationHasOneOkButton()
    {
        TApplication app;
        QStringList buttonTexts;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        whenModal([&](QWidget* w) {
            QMessageBox* box = asBox(w);
            QVERIFY(box);
            icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                buttonTexts << b->text();
            // Esc closes a box that has a single button, so this also covers leaving without
            // Enter.
            QTest::keyClick(box, Qt::Key_Escape);
        });
        messagePresenter().information(nullptr, QStringLiteral("Cadastro realizado com sucesso."));
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(buttonTexts, QStringList{QStringLiteral("OK")});
    }

    void questionYesNo_data()
    {
        QTest::addColumn<int>("press");  // 0: Sim, 1: Não, 2: Enter, 3: Esc
        QTest::addColumn<bool>("answer");
        QTest::newRow("Sim") << 0 << true;
        QTest::newRow("Não") << 1 << false;
        // The default button is the refusal, so an Enter typed too soon deletes nothing.
        QTest::newRow("Enter takes the default, Não") << 2 << false;
        QTest::newRow("Esc") << 3 << false;
    }
    void questionYesNo()
    {
        QFETCH(int, press);
        QFETCH(bool, answer);
        TApplication app;
        whenModal([press](QWidget* w) {
            QMessageBox* box = asBox(w);
            QVERIFY(box);
            QCOMPARE(box->icon(), QMessageBox::Question);
            if (press == 0)
                QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
            else if (press == 1)
                QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
            else
                QTest::keyClick(box, press == 2 ? Qt::Key_Return : Qt::Key_Escape);
        });
        // Blocks until the lambda above has pressed something. For press 2, Enter goes to the box
        // itself and reaches the default button, so the answer is false.
        QCOMPARE(messagePresenter().confirm(nullptr, QStringLiteral("Excluir o registro?")), answer);
    }

    void busyIndicatorOverTheForm()
    {
        TApplication app;
        QMainWindow* main = app.MainForm();
        main->resize(640, 480);
        main->show();
        // The window has to be on screen first: the picture check below reads its backing store.
        QVERIFY(QTest::qWaitForWindowExposed(main));
        QVERIFY(!busyIndicator());

        ActiveShowAvi(main, 6);
        QWidget* busy = busyIndicator();
        QVERIFY(busy);
        QVERIFY(busy->isVisible());
        QCOMPARE(busy->parentWidget(), main);
        QCOMPARE(busy->geometry(), main->rect());
        auto* label = busy->findChild<QLabel*>(QStringLiteral("lblAguarde"));
        QVERIFY(label && label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Aguarde..."));
        auto* bar = busy->findChild<QProgressBar*>(QStringLiteral("pgbAguarde"));
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(bar->maximum(), 0);  // busy, no end known
        // Its panel is in the window's picture at once, before the event loop turns (the call it
        // waits for holds the loop): its words as the label draws them (the bar moves).
        const auto* picture = dynamic_cast<const QImage*>(main->backingStore()->paintDevice());
        // Holds where the window is painted into a QImage, as on the offscreen platform; with
        // another kind of backing store the cast gives null and the test stops here.
        QVERIFY(picture);
        // The picture is in device pixels, the widgets in logical ones. At ratio 2 a label of
        // 80x16 at (10, 20) is the area of 160x32 at (20, 40).
        const qreal ratio = picture->devicePixelRatio();
        const QRect labelArea(label->mapTo(main, QPoint(0, 0)) * ratio, label->size() * ratio);
        // Both images get the same format and ratio, so that the comparison is about the pixels
        // alone.
        QImage shown = picture->copy(labelArea).convertToFormat(QImage::Format_RGB32);
        shown.setDevicePixelRatio(ratio);
        QCOMPARE(shown, label->grab().toImage().convertToFormat(QImage::Format_RGB32));
        // It lies above the form's contents.
        QWidget* atCentre = main->childAt(main->rect().center());
        // childAt() returns the deepest widget at that point, which may be the overlay or
        // something inside it.
        QVERIFY(atCentre == busy || busy->isAncestorOf(atCentre));
        main->resize(800, 500);
        // No events are processed in between, so the indicator has to follow its form during the
        // resize itself.
        QCOMPARE(busy->geometry(), main->rect());

        DeactiveShowAvi();
        QVERIFY(!busyIndicator());
        // Reads `busy` after the indicator was taken down, so the widget must be hidden at once
        // but still exist until the event loop runs.
        QVERIFY(!busy->isVisible());
        DeactiveShowAvi();  // twice: nothing

        // Another form, then that form goes away while the indicator is over it.
        auto* form = app.CreateForm<Form>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        ActiveShowAvi(form, 6);
        QCOMPARE(busyIndicator()->parentWidget(), form);
        // The indicator is a child of the form and dies with it; busyIndicator() must then give
        // null and not the old pointer.
        delete form;
        QVERIFY(!busyIndicator());
        ActiveShowAvi(nullptr, 6);  // the main form when none is given
        QCOMPARE(busyIndicator()->parentWidget(), main);
        DeactiveShowAvi();

        // A screen in dialog mode: asked for over the main form, shown over the dialog.
        QDialog screen(main);
        // Unlike the main form's 800x500, so the geometry check below tells the two windows apart.
        // As a later local than the application, the dialog is destroyed first and removes itself
        // from its parent.
        screen.resize(300, 200);
        screen.setWindowModality(Qt::ApplicationModal);
        // show() returns at once, where exec() would block the test; the modality alone makes this
        // the active modal window.
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        ActiveShowAvi(main, 6);
        QCOMPARE(busyIndicator()->parentWidget(), &screen);
        QCOMPARE(busyIndicator()->geometry(), screen.rect());
        DeactiveShowAvi();
        QVERIFY(!busyIndicator());
    }

    // Qt's own texts follow the locale: a box's context menu in Portuguese under pt_BR, in
    // English again under C.
    void toolkitTextsFollowTheLocale()
    {
        const QLocale before;
        // Builds a new line edit and menu each time, because the texts are translated when the
        // menu is created. The part after the tab is the shortcut: "&Undo\tCtrl+Z" gives "&Undo".
        auto menuTexts = [] {
            QLineEdit box;
            std::unique_ptr<QMenu> menu(box.createStandardContextMenu());
            QStringList texts;
            for (QAction* a : menu->actions())
                texts << a->text().section(u'\t', 0, 0);
            return texts;
        };
        // Set before the application is built, whose constructor installs the texts for the
        // default locale of that moment.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
        {
            TApplication app;  // installs them
            const QStringList texts = menuTexts();
            QVERIFY2(texts.contains(QStringLiteral("&Desfazer")), qPrintable(texts.join(u'|')));
            QVERIFY(texts.contains(QStringLiteral("Selecionar tudo")));
        }
        QLocale::setDefault(QLocale::c());
        // Under C there is nothing to install, hence false, and the Portuguese texts must be gone
        // as well.
        QVERIFY(!installToolkitTranslations());
        QVERIFY(menuTexts().contains(QStringLiteral("&Undo")));
        // The default locale is shared by the whole process, so it is put back for later tests.
        // The result of the install is ignored, as it depends on the locale the run started with.
        QLocale::setDefault(before);
        installToolkitTranslations();
    }
};

// The plain variant, without a ready-made TApplication: one living through the whole run would
// make the constructor in each test throw.
KLV_QTEST_MAIN(AppTest)

#include "test_app.moc"
