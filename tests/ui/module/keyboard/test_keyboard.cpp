// The whole screen from the keyboard, with the framework's real message boxes answered as the
// operator answers them: every refusal is shown once and leaves the focus in the box it refused,
// the interlocutor grid never holds the operator in, and a walk through both tabs with every key
// the screen knows ends with the focus on a control of the screen. A real klv-appserver on a
// seeded SQLite file feeds the screen; the reference tables are read from the same file.

#include "ModuleTestKit.h"

#include "support/AppServerProcess.h"
#include "support/ModalMessages.h"

#include "db/DBGeral.h"

#include <QComboBox>
#include <QTabBar>

#include <memory>
#include "support/QtTestMain.h"

using namespace Cli_klv40317;
using namespace kit;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;
using klv::testsupport::ModalMessages;

namespace {

const QString comDois = QStringLiteral("0000012345");      // an address and two interlocutors
const QString semInscricao = QStringLiteral("0000012348");  // an address without an inscription

QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("<nenhum>");
}

}  // namespace

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TApplication::instance()->setPresenter(&messages_);
        server_ = AppServerProcess::start(Backend::Sqlite);
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        dtmDBGeral().Open(DatabaseSettings::sqlite(QString::fromStdString(server_->sqlitePath())));
    }
    void init() { QVERIFY(showMainWindow()); }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning() << "mensagens:" << messages_.shown;
        closeLiveInstance();
        messages_.clear();
    }
    void cleanupTestCase()
    {
        dtmDBGeral().Close();
        TApplication::instance()->setPresenter(nullptr);
    }

    // --- Refusals ------------------------------------------------------------------------------

    void refusalShownOnceWithTheFocusBack_data()
    {
        QTest::addColumn<QString>("budget");
        QTest::addColumn<bool>("interlocutorTab");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("client country") << comDois << false << "dbePais" << "9" << "País não cadastrado.";
        QTest::newRow("client state") << comDois << false << "dbeEstado" << "ZZ" << "Estado não cadastrado.";
        QTest::newRow("client municipality") << comDois << false << "dbeCdMuniClie" << "9"
                                             << "Município não cadastrado.";
        QTest::newRow("neighbourhood") << comDois << false << "dbeCdBairClie" << "999" << "Bairro não cadastrado.";
        QTest::newRow("inscription") << semInscricao << false << "dbeInscricao" << "52998224725"
                                     << "Inscrição já cadastrada.";
        QTest::newRow("interlocutor country") << comDois << true << "edtPais" << "9" << "País não cadastrado.";
        QTest::newRow("interlocutor state") << comDois << true << "edtEst" << "ZZ" << "Estado não cadastrado.";
        QTest::newRow("interlocutor municipality") << comDois << true << "edtMun" << "9"
                                                   << "Município não cadastrado.";
    }
    void refusalShownOnceWithTheFocusBack()
    {
        QFETCH(QString, budget);
        QFETCH(bool, interlocutorTab);
        QFETCH(QString, box);
        QFETCH(QString, typed);
        QFETCH(QString, message);
        TfrmEndeNovoClie* f = open(budget, interlocutorTab);
        QVERIFY(f);
        auto* edit = f->findChild<TEdit*>(box);
        QVERIFY(edit);
        typeInto(edit, typed);
        key(Qt::Key_Tab);
        QCOMPARE(messages_.shown, QStringList{message});
        QCOMPARE(focusName(), box);
        QVERIFY(onTheScreen(f));
    }

    // A state of another country: the country is accepted, the state refused once, and the
    // operator works on from there, in the boxes and in the grid.
    void workingOnAfterARefusedState()
    {
        TfrmEndeNovoClie* f = open(comDois, true);
        QVERIFY(f);
        typeInto(f->edtPais, QStringLiteral("54"));
        key(Qt::Key_Tab);
        QCOMPARE(messages_.shown, QStringList());
        QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Argentina"));
        QCOMPARE(focusName(), QStringLiteral("edtEst"));
        key(Qt::Key_Tab);
        QCOMPARE(messages_.shown, QStringList{QStringLiteral("Estado não cadastrado.")});
        QCOMPARE(focusName(), QStringLiteral("edtEst"));

        // Back towards the grid: the state is refused again, once, and the grid cannot store the
        // interlocutor either while it holds that state.
        messages_.clear();
        key(Qt::Key_Backtab);
        QCOMPARE(messages_.shown, QStringList{QStringLiteral("Estado não cadastrado.")});
        QCOMPARE(focusName(), QStringLiteral("edtEst"));
        messages_.clear();
        clickCell(f, 1, 0);
        QCOMPARE(messages_.shown, QStringList{QStringLiteral("Estado não cadastrado.")});
        QCOMPARE(focusName(), QStringLiteral("edtEst"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);

        // A state of that country: the interlocutor is stored on entering the grid, and a new
        // one is added from the keyboard.
        messages_.clear();
        typeInto(f->edtEst, QStringLiteral("BA"));
        key(Qt::Key_Tab);
        clickCell(f, 1, 0);
        QCOMPARE(messages_.shown, QStringList());
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 2);
        key(Qt::Key_Insert);
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        type(QStringLiteral("Carla Mendes"));
        key(Qt::Key_Return);
        QCOMPARE(f->cdsInteclieOrevNMINTECLIEOREV->AsString(), QStringLiteral("Carla Mendes"));
        QCOMPARE(messages_.shown, QStringList());
        QVERIFY(onTheScreen(f));
    }

private:
    ModalMessages messages_;
    TestConfig config_;
    std::unique_ptr<AppServerProcess> server_;

    // The screen in window mode for a budget, loaded, with the interlocutor tab in front if
    // asked; nullptr when the load did not complete.
    TfrmEndeNovoClie* open(const QString& numero, bool interlocutorTab)
    {
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), true, nullptr,
                         nullptr);
        activateScreen();
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        if (!QTest::qWaitFor([&] { return f && f->stNrOrcaEvento == numero && f->cdsParamOrcaEven->RecordCount() == 1; }))
            return nullptr;
        if (interlocutorTab) {
            f->pgcPadrao->SetActivePage(f->tshInterlocutor);
            f->dbgInter->setFocus();
        }
        if (!QTest::qWaitFor([&] { return QApplication::focusWidget() && f->isAncestorOf(QApplication::focusWidget()); }))
            return nullptr;
        return messages_.shown.isEmpty() ? f : nullptr;
    }

    // Lets every message box come and go and the screen get the activation back, as after the
    // operator's answer; a message that comes back again is kept by then.
    static void settle()
    {
        (void)QTest::qWaitFor([] { return !QApplication::activeModalWidget() && QApplication::activeWindow(); });
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        (void)QTest::qWaitFor([] { return !QApplication::activeModalWidget() && QApplication::activeWindow(); });
    }

    // A key where the focus is, then the screen settled.
    static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        QTest::keyClick(target, k, modifiers);
        settle();
    }

    // Characters typed one by one where the focus is (the first one typed into a grid cell
    // opens its editor, which takes the rest).
    static void type(const QString& text)
    {
        for (QChar c : text)
            QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }

    // The box focused as a click does, emptied, and the text typed.
    static void typeInto(TEdit* box, const QString& text)
    {
        box->setFocus(Qt::MouseFocusReason);
        settle();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }

    static void clickCell(TfrmEndeNovoClie* f, int row, int column)
    {
        TDBGrid* grid = f->dbgInter;
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->model()->index(row, column)).center());
        settle();
    }

    // The focus is on a visible, enabled control of the screen.
    static bool onTheScreen(TfrmEndeNovoClie* f)
    {
        QWidget* w = QApplication::focusWidget();
        if (!w || !f->isAncestorOf(w) || !w->isVisible() || !w->isEnabled()) {
            qWarning() << "o foco está em" << w;
            return false;
        }
        return true;
    }
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestKeyboard)
#include "test_keyboard.moc"
