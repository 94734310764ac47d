// The lookup button on a real form over a real SQLite file, driven with keys and the mouse.

#include "app/TApplication.h"
#include "controls/TEdit.h"
#include "db/DBGeral.h"
#include "db/TADOIBQuery.h"
#include "db/TQueryDataSource.h"
#include "lookup/TBtnPesquisa.h"
#include "services/Services.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "support/QtTestMain.h"
#include "support/WhenModal.h"
#include <functional>

using namespace klv::framework;

namespace {

// With P_TCDPAIS = 'T' the condition holds for every row, whatever P_CDPAIS is; with any other
// flag it keeps just the row whose code equals P_CDPAIS. The ORDER BY fixes the row numbers that
// chooseRow counts on: 0054 is row 0, 0055 row 1, 0239 row 2.
constexpr auto qryPaisSql = R"(SELECT
   CDPAIS, NMPAIS
FROM
   PAIS
WHERE
   (CDPAIS = :P_CDPAIS OR :P_TCDPAIS = 'T')
ORDER BY
   CDPAIS)";

using klv::testsupport::whenModal;

// A form with a country box, its name box and the lookup button, as the screen has them.
struct Form {
    // Declared first because the initializers below pass its address as the parent. It owns the
    // widgets and the query, so nothing here is deleted by hand.
    QWidget window;
    TEdit* dbePais = new TEdit(&window);
    TEdit* dbeNmPais = new TEdit(&window);
    TEdit* dbeOutro = new TEdit(&window);
    TBtnPesquisa* btpPaisNorm = new TBtnPesquisa(&window);
    TADOIBQuery* qryPais = new TADOIBQuery(&window);
    TQueryDataSource* dtsPais = new TQueryDataSource(qryPais, &window);
    // Handler calls in the order they happen. Tests compare the whole list, so a handler that runs
    // twice or in the wrong order fails them.
    QStringList log;
    // Bound to P_TCDPAIS each time BeforePesq runs, so a test may change it up to the moment the
    // lookup starts.
    QString allFlag = QStringLiteral("T");

    // The handlers capture this and write to log, so a Form has to stay where it was built; the
    // tests keep it as a local.
    Form()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(dbePais);
        layout->addWidget(btpPaisNorm);
        layout->addWidget(dbeNmPais);
        layout->addWidget(dbeOutro);
        dbePais->setObjectName(QStringLiteral("dbePais"));
        btpPaisNorm->setObjectName(QStringLiteral("btpPaisNorm"));
        qryPais->setObjectName(QStringLiteral("qryPais"));
        qryPais->setSQL(QString::fromUtf8(qryPaisSql));
        qryPais->setDisplayLabel(QStringLiteral("CDPAIS"), QStringLiteral("Código"));
        qryPais->setDisplayLabel(QStringLiteral("NMPAIS"), QStringLiteral("Nome"));
        btpPaisNorm->setAssociatedEdit(dbePais);
        btpPaisNorm->setTitle(QStringLiteral("País"));
        btpPaisNorm->setDataSource(dtsPais);
        btpPaisNorm->setEmptyListText(QStringLiteral("Não há país cadastrado."));
        // Closes the query before setting its parameters and opens it again, so the list shows
        // rows read for this lookup. The bool is left alone, which lets the lookup go on.
        btpPaisNorm->BeforePesq = [this](QObject* sender, bool&) {
            QVERIFY(sender == btpPaisNorm);
            log << QStringLiteral("before");
            qryPais->Close();
            qryPais->ParamByName(QStringLiteral("P_CDPAIS")).setAsString(QString());
            qryPais->ParamByName(QStringLiteral("P_TCDPAIS")).setAsString(allFlag);
            qryPais->Open();
        };
        // Reads the chosen row from the query itself, so it relies on the button having moved the
        // query there first: choosing 0055 logs "after 0055".
        btpPaisNorm->AfterPesq = [this](QObject*) {
            log << QStringLiteral("after ") + qryPais->FieldByName(QStringLiteral("CDPAIS")).AsString();
            dbePais->setText(qryPais->FieldByName(QStringLiteral("CDPAIS")).AsString());
            dbeNmPais->setText(qryPais->FieldByName(QStringLiteral("NMPAIS")).AsString());
        };
        // Logged so that chooseRow can tell a focus change caused by the list from the operator
        // really leaving the box.
        dbePais->OnExit = [this](QObject*) { log << QStringLiteral("exit dbePais"); };
        window.resize(500, 80);
    }

    // Returns a bool because QVERIFY expands to a plain return and can't be used here. The window
    // has to be active first: hasFocus() is false for a widget in an inactive window.
    bool showWithFocusInCountry()
    {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        dbePais->setFocus();
        return dbePais->hasFocus();
    }
};

// Gives null for a modal that is no QDialog or holds no grid of that name, for instance a message
// box; callers check it before use.
QTableView* listOf(QWidget* modal)
{
    auto* dialog = qobject_cast<QDialog*>(modal);
    return dialog ? dialog->findChild<QTableView*>(QStringLiteral("grdPesquisa")) : nullptr;
}

}  // namespace

// The database and the application object serve the whole run, while each test of a lookup builds
// its own Form. whenModal is set up before the lookup starts, because the call that opens the list
// or box does not return until it is closed.
class LookupTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    TApplication* m_app = nullptr;

private slots:
    void initTestCase()
    {
        const QString path = m_dir.filePath(QStringLiteral("ref.db"));
        {
            // Kept in an inner block so that the connection and query objects are gone before
            // removeDatabase, which warns about a connection still in use otherwise.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("writer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE PAIS (CDPAIS VARCHAR(4) PRIMARY KEY, NMPAIS VARCHAR(30))")));
            // Four rows, the count chooseRow expects. The accented name also shows that text
            // survives the way from the file to the boxes.
            QVERIFY(q.exec(QStringLiteral("INSERT INTO PAIS VALUES ('0054','Argentina'),('0055','Brasil'),"
                                          "('0239','São Tomé e Príncipe'),('0351','Portugal')")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("writer"));
        dtmDBGeral().Open(DatabaseSettings::sqlite(path));
        m_app = new TApplication;  // message boxes as the operator sees them
    }
    void cleanupTestCase()
    {
        delete m_app;
        dtmDBGeral().Close();
    }

    // Hint() stays the bare text while the tooltip adds the key. NoFocus matters to the form: a
    // click on the button leaves the focus in the country box.
    void defaults()
    {
        TBtnPesquisa button;
        // The hint tells the key that opens the list from the box.
        QCOMPARE(button.toolTip(), QStringLiteral("Pesquisar (F2)"));
        QCOMPARE(button.Hint(), QStringLiteral("Pesquisar"));
        QCOMPARE(button.focusPolicy(), Qt::NoFocus);
        QVERIFY(!button.dataSource());
    }

    // The expected codes follow from a list that opens on row 0: one Down reaches 0055, a
    // double-click on row 2 gives 0239, and OK without moving gives 0054.
    void chooseRow_data()
    {
        QTest::addColumn<int>("how");     // 0: Down and Enter, 1: double-click row 2, 2: OK button
        QTest::addColumn<bool>("byKey");  // opened with F2 in the box instead of a click
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("Enter") << 0 << false << "0055"
                               << "Brasil";
        QTest::newRow("double-click") << 1 << false << "0239"
                                      << "São Tomé e Príncipe";
        QTest::newRow("OK button") << 2 << false << "0054"
                                   << "Argentina";
        QTest::newRow("F2, Enter") << 0 << true << "0055"
                                   << "Brasil";
    }
    // What the list looked like is copied into locals and compared after the lookup returns, since
    // a failed check inside the lambda would leave just the lambda, not the test.
    void chooseRow()
    {
        QFETCH(int, how);
        QFETCH(bool, byKey);
        QFETCH(QString, code);
        QFETCH(QString, name);
        Form f;
        QVERIFY(f.showWithFocusInCountry());
        QString title;
        QStringList headers;
        int rows = 0;
        QStringList logWhenListShown;
        bool childOfForm = false;
        whenModal([&](QWidget* modal) {
            QTableView* view = listOf(modal);
            QVERIFY(view);
            title = modal->windowTitle();
            childOfForm = modal->parentWidget() == &f.window && modal->isWindow() && modal->isModal();
            logWhenListShown = f.log;
            rows = view->model()->rowCount();
            for (int c = 0; c < view->model()->columnCount(); ++c)
                headers << view->model()->headerData(c, Qt::Horizontal).toString();
            if (how == 0) {
                QTest::keyClick(view, Qt::Key_Down);
                QTest::keyClick(view, Qt::Key_Return);
            } else if (how == 1) {
                // visualRect is in viewport coordinates, so the mouse events go to the viewport
                // and not to the view.
                const QRect cell = view->visualRect(view->model()->index(2, 1));
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
                QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
            } else {
                // The cursor is not touched here, so the first row must already be current when
                // the list opens.
                auto* ok = modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
                QTest::mouseClick(ok, Qt::LeftButton);
            }
        });
        if (byKey)
            QTest::keyClick(f.dbePais, Qt::Key_F2);
        else
            QTest::mouseClick(f.btpPaisNorm, Qt::LeftButton);

        QCOMPARE(title, QStringLiteral("País"));
        QVERIFY(childOfForm);
        QCOMPARE(headers, (QStringList{"Código", "Nome"}));
        QCOMPARE(rows, 4);
        QCOMPARE(logWhenListShown, QStringList{"before"});  // the list was built after BeforePesq
        // An exact match: an "exit dbePais" entry here would mean the list had taken the focus out
        // of the box as far as its handler is concerned.
        QCOMPARE(f.log, (QStringList{"before", "after " + code}));
        QCOMPARE(f.qryPais->FieldByName(QStringLiteral("NMPAIS")).AsString(), name);
        QCOMPARE(f.dbePais->text(), code);
        QCOMPARE(f.dbeNmPais->text(), name);
        QVERIFY(!f.btpPaisNorm->listDialog());
        // The list did not take the operator out of the box.
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QVERIFY(f.dbePais->hasFocus());
        // A real departure must still run OnExit, so its absence above is not down to a dead
        // handler.
        QTest::keyClick(f.dbePais, Qt::Key_Tab);
        QCOMPARE(f.log.last(), QStringLiteral("exit dbePais"));
    }

    // Down puts the list's cursor on row 1 before Escape, so a lookup that moved the query along
    // with the cursor would be caught. AfterPesq must not run, and the typed text stays.
    void escapeChoosesNothing()
    {
        Form f;
        QVERIFY(f.showWithFocusInCountry());
        f.dbePais->setText(QStringLiteral("12"));
        whenModal([&](QWidget* modal) {
            QTableView* view = listOf(modal);
            QVERIFY(view);
            QTest::keyClick(view, Qt::Key_Down);
            QTest::keyClick(view, Qt::Key_Escape);
        });
        QVERIFY(!f.btpPaisNorm->Pesquisar());
        QCOMPARE(f.log, QStringList{"before"});
        QCOMPARE(f.qryPais->currentRow(), 0);  // not moved to the row the cursor was on
        QCOMPARE(f.dbePais->text(), QStringLiteral("12"));
    }

    // With no row to offer, a message box takes the place of the list, AfterPesq is not called and
    // the focus stays in the box.
    void emptyListShowsTheText()
    {
        Form f;
        f.allFlag = QString();  // the flag empty and the code empty: no row
        QVERIFY(f.showWithFocusInCountry());
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        whenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            text = box->text();
            icon = box->icon();
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::mouseClick(f.btpPaisNorm, Qt::LeftButton);
        QCOMPARE(text, QStringLiteral("Não há país cadastrado."));
        QCOMPARE(icon, QMessageBox::Information);
        QCOMPARE(f.log, QStringList{"before"});
        QVERIFY(QTest::qWaitForWindowActive(&f.window));
        QVERIFY(f.dbePais->hasFocus());
    }

    void beforePesqCanEndTheLookup_data()
    {
        QTest::addColumn<int>("how");  // 0: flag false, 1: abort, 2: error
        QTest::addColumn<bool>("errorShown");
        QTest::newRow("flag set false") << 0 << false;
        QTest::newRow("abort") << 1 << false;
        QTest::newRow("error") << 2 << true;
    }
    // Each way out makes Pesquisar return false without AfterPesq. Abort ends it silently, while
    // the database error is shown in a box and does not reach the caller.
    void beforePesqCanEndTheLookup()
    {
        QFETCH(int, how);
        QFETCH(bool, errorShown);
        Form f;
        // Replaces the handler set by Form, so the query is not opened in this test.
        f.btpPaisNorm->BeforePesq = [&](QObject*, bool& flag) {
            f.log << QStringLiteral("before");
            if (how == 0)
                flag = false;
            else if (how == 1)
                Abort();
            else
                throw EDatabaseError("Erro ao consultar o banco de dados: sem conexão");
        };
        QString shown;
        if (errorShown)
            whenModal([&](QWidget* modal) {
                auto* box = qobject_cast<QMessageBox*>(modal);
                QVERIFY(box);
                shown = box->text();
                QTest::keyClick(box, Qt::Key_Return);
            });
        QVERIFY(!f.btpPaisNorm->Pesquisar());
        QCOMPARE(f.log, QStringList{"before"});
        QCOMPARE(shown.isEmpty(), !errorShown);
    }
};

KLV_QTEST_MAIN(LookupTest)

#include "test_lookup.moc"
