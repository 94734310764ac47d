#pragma once
// What the client tab's tests share: a real klv-appserver on a seeded SQLite file, the same file
// as the shared reference database (dtmDBGeral), the host's main window, and helpers that type
// and leave a box with Tab as the operator does (a lookup list: support/LookupLists.h).
//
// Demo data used: country "0001" Estados Unidos (no states), "0054" Argentina (states BA, CB),
// "0055" Brasil (27 states, capital "0001" in each, São Paulo "0001" with neighbourhoods
// "0000000001" Bela Vista ...); budget 12345 has an address (SP), 12346 has none; registered
// clients F52998224725, J11222333000181, J12ABC34501DE35, O900001.

#include "ModuleTestKit.h"

#include "support/AppServerProcess.h"
#include "support/LookupLists.h"

#include "db/DBGeral.h"
#include "lookup/TBtnPesquisa.h"
#include "services/Abort.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

#include <memory>

namespace kit {

using klv::testsupport::chooseFromList;

class ClientTabStage {
public:
    void start(RecordingPresenter& presenter)
    {
        TApplication::instance()->setPresenter(&presenter);
        server_ = klv::testsupport::AppServerProcess::start(klv::testsupport::Backend::Sqlite);
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        dtmDBGeral().Open(DatabaseSettings::sqlite(QString::fromStdString(server_->sqlitePath())));
    }
    void stop()
    {
        closeLiveInstance();
        dtmDBGeral().Close();
        TApplication::instance()->setPresenter(nullptr);
        server_.reset();
    }

    // Enters the screen in window mode for a budget and waits for the end of its load.
    static Cli_klv40317::TfrmEndeNovoClie* open(const QString& numero)
    {
        if (!showMainWindow())
            return nullptr;
        Cli_klv40317::CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), true,
                                       nullptr, nullptr);
        activateScreen();
        Cli_klv40317::TfrmEndeNovoClie* f = Cli_klv40317::frmEndeNovoClie;
        if (!QTest::qWaitFor([f] { return f->cdsParamOrcaEven->RecordCount() == 1; }))
            return nullptr;
        return f;
    }

    // Puts the focus into the box, the way a click does.
    static bool focus(QWidget* box)
    {
        box->setFocus(Qt::MouseFocusReason);
        return QTest::qWaitFor([box] { return box->hasFocus(); });
    }

    // Types into the box and leaves it with Tab.
    static void typeAndLeave(QWidget* box, const QString& text)
    {
        QVERIFY(focus(box));
        QTest::keyClicks(box, text);
        QTest::keyClick(box, Qt::Key_Tab);
        QCoreApplication::processEvents();
    }

    // Pastes the clipboard's text into the box the three ways an operator has besides Ctrl+V:
    // "Colar" of the box's context menu (opened with a right click), Shift+Insert, and a text
    // dropped on it; the box is emptied before each. What the box holds after each, in turn.
    static QStringList pasteEveryWay(QLineEdit* box, const QString& text)
    {
        QGuiApplication::clipboard()->setText(text);
        QStringList held;
        box->clear();
        // What the window system hands the box for a right click (QTest's clicks go to the box
        // itself, past the window that turns a right click into a context menu event).
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, box->rect().center(),
                                     box->mapToGlobal(box->rect().center()));
        QCoreApplication::sendEvent(box, &rightClick);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* colar = nullptr;
        for (QAction* action : menu ? menu->actions() : QList<QAction*>())
            if (action->text().section(u'\t', 0, 0) == QLineEdit::tr("&Paste"))  // "Co&lar" in Portuguese
                colar = action;
        if (colar)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(colar).center());
        else if (menu)
            menu->close();
        held << (colar ? box->text() : QStringLiteral("<sem \"Colar\" no menu>"));
        box->clear();
        QTest::keyClick(box, Qt::Key_Insert, Qt::ShiftModifier);
        held << box->text();
        box->clear();
        QMimeData dragged;
        dragged.setText(text);
        QDropEvent drop(QPointF(box->rect().center()), Qt::CopyAction, &dragged, Qt::LeftButton, {}, QEvent::Drop);
        QDragEnterEvent enter(box->rect().center(), Qt::CopyAction, &dragged, Qt::LeftButton, {});
        QCoreApplication::sendEvent(box, &enter);
        QCoreApplication::sendEvent(box, &drop);
        held << box->text();
        return held;
    }

    // Runs a Vd_ routine of the form by name with the flag, as the confirmation calls it; true when
    // it abandoned the operation (the library exports only its entries, so the call goes through
    // the meta-object).
    static bool refuses(QObject* form, const char* routine, bool flag = true)
    {
        try {
            if (!QMetaObject::invokeMethod(form, routine, Qt::DirectConnection, Q_ARG(bool, flag)))
                qFatal("no routine %s", routine);
        } catch (const EAbort&) {
            return true;
        }
        return false;
    }

    // A writable connection of the test's own on the server's file.
    void sql(const QString& statement) const
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("client_tab.writer"));
            db.setDatabaseName(QString::fromStdString(server_->sqlitePath()));
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("client_tab.writer"));
    }

private:
    TestConfig config_;
    std::unique_ptr<klv::testsupport::AppServerProcess> server_;
};

}  // namespace kit
