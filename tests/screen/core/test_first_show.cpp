// The first show of the screen's window against a real klv-appserver (and, for an answer the
// real server never gives, a canned one): the focus the entry hands on and the enter and exit
// events it runs, and the tab the window shows whenever the operator can see it: after the
// load, when the first load fails, and while the host waits for the window's activation.

#include "CannedRpcServer.h"
#include "ModuleTestKit.h"

#include "support/AppServerProcess.h"

#include "controls/FocusEvents.h"
#include "klv/data/layouts.h"

#include <memory>

#include "support/QtTestMain.h"

using namespace Cli_klv40317;
using namespace kit;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;

namespace {

QString pageNow()
{
    TfrmEndeNovoClie* f = frmEndeNovoClie;
    return f && f->pgcPadrao->ActivePage() ? f->pgcPadrao->ActivePage()->objectName() : QStringLiteral("-");
}

// Keeps each message with the tab the window showed when it was told.
class PagePresenter final : public IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override { errors << text + QStringLiteral(" | ") + pageNow(); }
    void information(QWidget*, const QString&) override {}
    bool confirm(QWidget*, const QString&) override { return true; }
    QStringList errors;
};

// The controls of the screen that receive the focus, in order, and the enter and exit events
// its controls run. The events are followed from the first focus the form receives on: none can
// run before it, as a form's first focus runs none.
class FocusRecorder final : public QObject {
public:
    FocusRecorder() { qApp->installEventFilter(this); }
    ~FocusRecorder() override { qApp->removeEventFilter(this); }
    QStringList focused;
    QStringList events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        if (event->type() != QEvent::FocusIn || !f || !watched->isWidgetType() ||
            !f->isAncestorOf(static_cast<QWidget*>(watched)))
            return false;
        focused << watched->objectName();
        if (!following_) {
            following_ = true;
            follow(f);
        }
        return false;
    }

private:
    void follow(TfrmEndeNovoClie* f)
    {
        for (QWidget* w : f->findChildren<QWidget*>()) {
            auto* control = dynamic_cast<TFocusEvents*>(w);
            if (!control)
                continue;
            const QString name = w->objectName();
            control->OnEnter = [this, name, was = control->OnEnter](QObject* sender) {
                events << QStringLiteral("entra ") + name;
                if (was)
                    was(sender);
            };
            control->OnExit = [this, name, was = control->OnExit](QObject* sender) {
                events << QStringLiteral("sai ") + name;
                if (was)
                    was(sender);
            };
        }
    }
    bool following_ = false;
};

}  // namespace

class TestFirstShow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TApplication::instance()->setPresenter(&presenter_);
        server_ = AppServerProcess::start(Backend::Sqlite);
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        // The focus tracking of the controls exists before the recorder, as in a running host,
        // so the recorder sees each focus before the tracking acts on it.
        TEdit tracked;
        QVERIFY(showMainWindow());
    }
    void init()
    {
        QVERIFY(showMainWindow());
        presenter_.errors.clear();
    }
    void cleanup()
    {
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        closeLiveInstance();
    }
    void cleanupTestCase() { TApplication::instance()->setPresenter(nullptr); }

    // The frame first gives the focus to the confirm button, the only control it can reach on
    // the tab the design opens on; the load then puts it into the first box of the client tab.
    // A form's first focus runs no enter or exit event, nor does this one.
    void focusOfTheFirstEntry_data()
    {
        QTest::addColumn<QString>("budget");
        QTest::addColumn<bool>("identificacao");
        QTest::addColumn<QString>("box");
        QTest::newRow("address, group shown") << comEndereco << true << "dbeInscricao";
        QTest::newRow("address, group hidden") << comEndereco << false << "dbeEndeClie";
        QTest::newRow("no address, group shown") << semEndereco << true << "dbeInscricao";
        QTest::newRow("twenty, group hidden") << comVinte << false << "dbeEndeClie";
    }
    void focusOfTheFirstEntry()
    {
        QFETCH(QString, budget);
        QFETCH(bool, identificacao);
        QFETCH(QString, box);
        FocusRecorder recorder;
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), budget, QStringLiteral("01"), identificacao,
                         nullptr, nullptr);
        QCoreApplication::processEvents();  // the box asked again once the frame has settled
        QCOMPARE(recorder.focused, QStringList({QStringLiteral("sbtConfirma"), box}));
        QCOMPARE(recorder.events, QStringList());
        QCOMPARE(QApplication::focusWidget()->objectName(), box);
        QCOMPARE(pageNow(), QStringLiteral("tshCliente"));
        QVERIFY(presenter_.errors.isEmpty());
    }

    // The interlocutor tab, brought to the front after the first load, shows the current
    // interlocutor in its detail controls.
    void interlocutorTabAfterTheFirstEntry()
    {
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comVinte, QStringLiteral("01"), true, nullptr,
                         nullptr);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 20);
        QVERIFY(f->tshInterlocutor->Enabled());
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        QCOMPARE(f->cdsInteclieOrev->RecNo(), 1);
        const InterlocutorFields& row = f->cdsInteclieOrevFields;
        QVERIFY(!row.DSENDEINCLOREV->AsString().isEmpty());
        QCOMPARE(f->edtEnd->Text(), row.DSENDEINCLOREV->AsString());
        QCOMPARE(f->edtRamal1->Text(), row.NRTEL1INCLOREV->AsString());
        QCOMPARE(f->edtPais->Text(), row.CDPAIS->AsString());
        QCOMPARE(f->edtMostraMun->Text(), row.NMMUNICIPIO->AsString());
    }

    // A first load that cannot reach the server is told over the tab the design opens on, and
    // the window stays on it.
    void firstLoadWithoutTheServer()
    {
        config_.setAppServer(QStringLiteral("127.0.0.1"), 1);  // nothing listens there
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comEndereco, QStringLiteral("01"), true, nullptr,
                         nullptr);
        QCOMPARE(presenter_.errors.size(), 1);
        QVERIFY2(presenter_.errors.first().endsWith(QStringLiteral(" | tshInterlocutor")),
                 qPrintable(presenter_.errors.first()));
        QCOMPARE(pageNow(), QStringLiteral("tshInterlocutor"));
        QVERIFY(!frmEndeNovoClie->tshInterlocutor->Enabled());
        QCoreApplication::processEvents();
        QCOMPARE(pageNow(), QStringLiteral("tshInterlocutor"));
    }

    // The same for an answer refused when its packets are checked.
    void firstLoadWithARefusedPacket()
    {
        CannedRpcServer canned;
        config_.setAppServer(QStringLiteral("127.0.0.1"), canned.port());
        klv::data::DataPacket address{klv::data::layouts::endeNovoClie(), {}};
        address.rows.push_back(klv::data::Row(address.fields.size(), klv::data::Value("x")));
        const int at = klv::data::fieldIndex(address.fields, "NMBAIRCLIORE");
        address.fields.erase(address.fields.begin() + at);
        address.rows[0].erase(address.rows[0].begin() + at);
        klv::data::DataPacket interlocutors{klv::data::layouts::inteclieOrev(), {}};
        canned.answer("GetEndeClie", boost::json::array{klv::data::toJson(address), klv::data::toJson(interlocutors)});

        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comEndereco, QStringLiteral("01"), true, nullptr,
                         nullptr);
        QCOMPARE(presenter_.errors.size(), 1);
        QVERIFY2(presenter_.errors.first().contains(QStringLiteral("NMBAIRCLIORE")),
                 qPrintable(presenter_.errors.first()));
        QVERIFY2(presenter_.errors.first().endsWith(QStringLiteral(" | tshInterlocutor")),
                 qPrintable(presenter_.errors.first()));
        QCOMPARE(pageNow(), QStringLiteral("tshInterlocutor"));
        QCOMPARE(frmEndeNovoClie->cdsEndeNovoClie->RecordCount(), 0);
    }

    // An entry while another window of the desktop is the active one: the screen's window waits
    // for its activation on the tab the design opens on, and loads when it comes.
    void entryWhileTheHostIsNotTheActiveWindow()
    {
        QWidget elsewhere;
        elsewhere.resize(200, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), comEndereco, QStringLiteral("01"), true, nullptr,
                         nullptr);
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        QCOMPARE(f->loadCount(), 0);
        QVERIFY(f->isVisible());
        QCOMPARE(pageNow(), QStringLiteral("tshInterlocutor"));
        QCoreApplication::processEvents();
        QCOMPARE(f->loadCount(), 0);
        QCOMPARE(pageNow(), QStringLiteral("tshInterlocutor"));

        QVERIFY(showMainWindow());
        QTRY_COMPARE(f->cdsEndeNovoClie->RecordCount(), 1);
        QCOMPARE(f->loadCount(), 1);
        QCOMPARE(pageNow(), QStringLiteral("tshCliente"));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->dbeInscricao));
        QVERIFY(presenter_.errors.isEmpty());
    }

private:
    PagePresenter presenter_;
    TestConfig config_;
    std::unique_ptr<AppServerProcess> server_;
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestFirstShow)

#include "test_first_show.moc"
