#pragma once
// What the interlocutor tab's tests share, offscreen: a real klv-appserver on a seeded SQLite
// file feeding the screen, the reference tables read from the same file, the screen opened on a
// budget with the tab in front, and the operator's ways with the grid and the detail boxes.
// Each test program derives its test class from InterlocutorTabTest, which starts and stops
// the server around the whole program and closes the screen after each test.

#include "ModuleTestKit.h"

#include "support/AppServerProcess.h"
#include "support/LookupLists.h"
#include "support/QtTestMain.h"

#include "dataset/TDataSource.h"
#include "db/DBGeral.h"
#include "klv/data/layouts.h"
#include "lookup/TBtnPesquisa.h"

#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>

namespace kit {

using namespace Cli_klv40317;
using kit::clickCell;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;
using klv::testsupport::chooseFromList;

inline QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("<nenhum>");
}

class InterlocutorTabTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TApplication::instance()->setPresenter(&presenter_);
        server_ = AppServerProcess::start(Backend::Sqlite);
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        dtmDBGeral().Open(DatabaseSettings::sqlite(QString::fromStdString(server_->sqlitePath())));
        QVERIFY(showMainWindow());
    }
    void init() { QVERIFY(showMainWindow()); }
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning() << "mensagens:" << presenter_.errors << presenter_.infos;
        closeLiveInstance();
        presenter_.clear();
    }
    void cleanupTestCase()
    {
        QSqlDatabase::removeDatabase(QStringLiteral("ui.module.interlocutor"));
        dtmDBGeral().Close();
        TApplication::instance()->setPresenter(nullptr);
    }

protected:
    RecordingPresenter presenter_;
    TestConfig config_;
    std::unique_ptr<AppServerProcess> server_;

    void sql(const QString& statement)
    {
        const QString name = QStringLiteral("ui.module.interlocutor");
        QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                       : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!db.isOpen()) {
            db.setDatabaseName(QString::fromStdString(server_->sqlitePath()));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        }
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
    }
    void sql(const char* statement) { sql(QString::fromUtf8(statement)); }

    // The screen in window mode for a budget, loaded; nullptr when the load did not complete.
    TfrmEndeNovoClie* open(const QString& numero)
    {
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), true, nullptr,
                         nullptr);
        activateScreen();
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        const bool loaded = QTest::qWaitFor(
            [&] { return f && f->stNrOrcaEvento == numero && f->cdsParamOrcaEven->RecordCount() == 1; });
        return loaded ? f : nullptr;
    }
    // The same, with the interlocutor tab in front and the focus in its grid.
    TfrmEndeNovoClie* openTab(const QString& numero)
    {
        TfrmEndeNovoClie* f = open(numero);
        if (!f)
            return nullptr;
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        f->dbgInter->setFocus();
        QCoreApplication::processEvents();
        return f->dbgInter->hasFocus() ? f : nullptr;
    }

    static QString cell(TfrmEndeNovoClie* f, int row, int column)
    {
        return f->dbgInter->model()->index(row, column).data(Qt::DisplayRole).toString();
    }
    // Replaces a box's text by typing, as the operator does.
    static void typeInto(TEdit* box, const QString& text)
    {
        box->setFocus();
        box->selectAll();
        QTest::keyClick(box, Qt::Key_Delete);
        QTest::keyClicks(box, text);
    }
    // Typing into the selected cell: the first key opens its editor, which takes the rest.
    static void typeInCell(TfrmEndeNovoClie* f, const QString& text)
    {
        QTest::keyClick(f->dbgInter, text.at(0).toLatin1());
        QTest::keyClicks(QApplication::focusWidget(), text.mid(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();  // the editor hands its text over once the key is through
    }
    // Name and level of the row being inserted, then the store by entering the grid.
    void fillNewRow(TfrmEndeNovoClie* f, const QString& name)
    {
        const int row = f->cdsInteclieOrev->CurrentDisplayRow();
        // A click on the selected cell would open its editor as well, a moment later.
        if (f->dbgInter->currentIndex() != f->dbgInter->model()->index(row, 0))
            clickCell(f, row, 0);
        typeInCell(f, name);
        clickCell(f, row, 2);
        QTest::keyClick(f->dbgInter, Qt::Key_F2);
        if (auto* combo = f->dbgInter->viewport()->findChild<QComboBox*>()) {
            combo->setCurrentIndex(0);
            emit combo->activated(0);
        }
        f->edtMail->setFocus();
        f->dbgInter->setFocus();
    }
    void appendInterlocutor(TfrmEndeNovoClie* f, const QString& name)
    {
        clickCell(f, f->cdsInteclieOrev->RecordCount() - 1, 0);
        QTest::keyClick(f->dbgInter, Qt::Key_Down);  // past the last row: a new one
        fillNewRow(f, name);
    }
};

}  // namespace kit
