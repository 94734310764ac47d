// The whole screen from the keyboard, with the framework's real message boxes answered as the
// operator answers them: every refusal is shown once and leaves the focus in the box it refused,
// the interlocutor grid never holds the operator in, and a walk through both tabs with every key
// the screen knows ends with the focus on a control of the screen. A real klv-appserver on a
// seeded SQLite file feeds the screen; the reference tables are read from the same file.

#include "ModuleTestKit.h"

#include "support/AppServerProcess.h"
#include "support/ModalMessages.h"
#include "support/WhenModal.h"

#include "db/DBGeral.h"

#include <QDate>
#include <QTableView>

#include <functional>

#include "support/QtTestMain.h"
#include <memory>

using namespace Cli_klv40317;
using namespace kit;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;
using klv::testsupport::ModalMessages;

namespace {

const QString ownInscription = QStringLiteral("52998224725");  // the client of comEndereco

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
        QTest::newRow("client country") << comEndereco << false << "dbePais"
                                        << "9"
                                        << "País não cadastrado.";
        QTest::newRow("client state") << comEndereco << false << "dbeEstado"
                                      << "ZZ"
                                      << "Estado não cadastrado.";
        QTest::newRow("client municipality") << comEndereco << false << "dbeCdMuniClie"
                                             << "9"
                                             << "Município não cadastrado.";
        QTest::newRow("neighbourhood") << comEndereco << false << "dbeCdBairClie"
                                       << "999"
                                       << "Bairro não cadastrado.";
        QTest::newRow("inscription") << semInscricao << false << "dbeInscricao"
                                     << "52998224725"
                                     << "Inscrição já cadastrada.";
        QTest::newRow("interlocutor country") << comEndereco << true << "edtPais"
                                              << "9"
                                              << "País não cadastrado.";
        QTest::newRow("interlocutor state") << comEndereco << true << "edtEst"
                                            << "ZZ"
                                            << "Estado não cadastrado.";
        QTest::newRow("interlocutor municipality") << comEndereco << true << "edtMun"
                                                   << "9"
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
        TfrmEndeNovoClie* f = open(comEndereco, true);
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
        QCOMPARE(f->cdsInteclieOrevFields.NMINTECLIEOREV->AsString(), QStringLiteral("Carla Mendes"));
        QCOMPARE(messages_.shown, QStringList());
        QVERIFY(onTheScreen(f));
    }

    // --- The interlocutor grid ------------------------------------------------------------------

    void untouchedNewRowLetsTheOperatorGo_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("back with Shift+Tab") << "Shift+Tab";
        QTest::newRow("back with a click") << "click";
        QTest::newRow("to the client tab, then F10") << "F10";
    }
    // Tab past the last cell begins a row; whichever way the operator goes on from there, the
    // row nothing was entered for goes without a word and the focus stays on the screen.
    void untouchedNewRowLetsTheOperatorGo()
    {
        QFETCH(QString, way);
        TfrmEndeNovoClie* f = open(comEndereco, true);
        QVERIFY(f);
        clickCell(f, 1, 0);
        for (int i = 0; i < 3; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
        QCOMPARE(f->dbgInter->currentIndex().row(), 2);
        if (way == u"Esc") {
            key(Qt::Key_Escape);
        } else if (way == u"F10") {
            key(Qt::Key_Tab, Qt::ControlModifier);
            QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
            QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
            QCOMPARE(focusName(), QStringLiteral("dbeInscricao"));
            type(ownInscription);  // not filled at the load
            key(Qt::Key_F10);
            QCOMPARE(messages_.shown, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
            QTRY_VERIFY(!frmEndeNovoClie);
            return;
        } else {
            for (int i = 0; i < 3; ++i)
                key(Qt::Key_Tab);
            QCOMPARE(focusName(), QStringLiteral("depData"));
            QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);  // leaving the grid keeps the row
            if (way == u"click")
                clickCell(f, 0, 0);
            else
                key(Qt::Key_Backtab);
        }
        QCOMPARE(messages_.shown, QStringList());
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
        QCOMPARE(focusName(), QStringLiteral("dbgInter"));
    }

    // Esc cancels the edit in progress: in a cell editor it gives the cell its text back, then in
    // the grid or in a box below it the interlocutor's.
    void escCancelsTheEditInProgress()
    {
        TfrmEndeNovoClie* f = open(comEndereco, true);
        QVERIFY(f);
        clickCell(f, 0, 1);
        type(QStringLiteral("Padrinho"));
        key(Qt::Key_Escape);
        QCOMPARE(f->cdsInteclieOrevFields.DSCARGINCLOREV->AsString(), QStringLiteral("Noivo"));
        QCOMPARE(focusName(), QStringLiteral("dbgInter"));
        typeInto(f->edtFax, QStringLiteral("1130"));
        typeInto(f->edtCep, QStringLiteral("99"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsEdit);
        key(Qt::Key_Escape);
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->edtFax->Text(), QString());
        QCOMPARE(f->edtCep->Text(), QStringLiteral("13025320"));
        QCOMPARE(focusName(), QStringLiteral("edtCep"));
        // A new row with an entry below the grid goes the same way.
        clickCell(f, 1, 0);
        key(Qt::Key_Insert);
        typeInto(f->edtMail, QStringLiteral("x@example.com"));
        key(Qt::Key_Escape);
        QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
        QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
        QCOMPARE(f->edtMail->Text(), QString());
        QCOMPARE(messages_.shown, QStringList());
    }

    // A new row with a name but no level, left for the client tab and confirmed: refused once,
    // with its tab in front and the focus on its level.
    void refusedNewRowAtConfirmationShowsItsTab()
    {
        TfrmEndeNovoClie* f = open(comEndereco, true);
        QVERIFY(f);
        clickCell(f, 1, 0);
        key(Qt::Key_Insert);
        type(QStringLiteral("Carla Mendes"));
        key(Qt::Key_Return);
        key(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
        type(ownInscription);
        key(Qt::Key_F10);
        QCOMPARE(messages_.shown, QStringList{QStringLiteral("Nível do interlocutor deve ser informado.")});
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);
        QCOMPARE(focusName(), QStringLiteral("dbgInter"));
        QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("IDTPINTECLOREV"));
        QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
    }

    void gridNamesItsKeys()
    {
        TfrmEndeNovoClie* f = open(comEndereco, true);
        QVERIFY(f);
        for (const QString& tip : {f->dbgInter->toolTip(), f->dbgInter->statusTip()}) {
            QVERIFY2(tip.contains(u"Insert") && tip.contains(u"Ctrl+Delete"), qPrintable(tip));
        }
    }

    // --- The walk ---------------------------------------------------------------------------------

    // Both tabs from the keyboard alone: Tab and Shift+Tab through every control, the labels'
    // Alt+letter, F2 lists, Ctrl+Tab, Enter, Esc, the grid's Insert, Down, Ctrl+Delete and Tab
    // past its last cell, a refused and then a valid value in every code box, every check of
    // the interlocutor's store, F10 refused and finally accepted. After every step each message
    // was shown once and the focus is on a visible, enabled control of the screen.
    void walkThroughTheWholeScreen()
    {
        TfrmEndeNovoClie* f = open(semInscricao, false);
        QVERIFY(f);
        // One step of the walk: what it does, then the messages it must have shown (each once)
        // and the focus on the screen. False, with what went wrong, otherwise.
        auto step = [&](const char* what, const std::function<void()>& act, const QStringList& said = {}) {
            messages_.clear();
            act();
            const bool ok = !QTest::currentTestFailed() && messages_.shown == said && onTheScreen(f);
            if (!ok)
                qWarning() << what << "mensagens" << messages_.shown << "foco em" << focusName();
            return ok;
        };
        auto refusedThenValid = [&](const char* what, Qt::Key mnemonic, TEdit* box, const QString& refused,
                                    const QString& message, const QString& valid) {
            return step(what,
                        [&] {
                            key(mnemonic, Qt::AltModifier);
                            QCOMPARE(focusName(), box->objectName());
                            box->selectAll();
                            type(refused);
                            key(Qt::Key_Tab);
                            QCOMPARE(focusName(), box->objectName());
                        },
                        {message}) &&
                   step(what, [&] {
                       box->selectAll();
                       key(Qt::Key_Delete);
                       type(valid);
                       key(Qt::Key_Tab);
                       QVERIFY(focusName() != box->objectName());
                   });
        };

        // The client tab, forwards and back.
        QVERIFY(step("Tab e Shift+Tab", [&] {
            for (int i = 0; i < 30; ++i) {
                key(Qt::Key_Tab);
                QVERIFY(onTheScreen(f));
            }
            for (int i = 0; i < 30; ++i) {
                key(Qt::Key_Backtab);
                QVERIFY(onTheScreen(f));
            }
        }));
        QVERIFY(refusedThenValid("país", Qt::Key_P, f->dbePais, "9", "País não cadastrado.", "55"));
        QVERIFY(refusedThenValid("estado", Qt::Key_S, f->dbeEstado, "ZZ", "Estado não cadastrado.", "MG"));
        QVERIFY(refusedThenValid("município", Qt::Key_M, f->dbeCdMuniClie, "9", "Município não cadastrado.", "1"));
        QVERIFY(refusedThenValid("bairro", Qt::Key_B, f->dbeCdBairClie, "999", "Bairro não cadastrado.", "1"));
        QVERIFY(refusedThenValid("inscrição", Qt::Key_I, f->dbeInscricao, "52998224725", "Inscrição já cadastrada.",
                                 "11144477735"));
        QVERIFY(step("F2 no país", [&] {
            key(Qt::Key_P, Qt::AltModifier);
            chooseInTheNextList(QStringLiteral("0055"));
            key(Qt::Key_F2);
            QCOMPARE(f->dbeNmPais->Text(), QStringLiteral("Brasil"));
        }));
        QVERIFY(step("Enter e Esc", [&] {
            key(Qt::Key_E, Qt::AltModifier);
            key(Qt::Key_Return);
            key(Qt::Key_Escape);
            QCOMPARE(focusName(), QStringLiteral("dbeEndeClie"));
        }));
        QVERIFY(step("F10 sem razão social", [&] { key(Qt::Key_F10); },
                     {QStringLiteral("Razão social deve ser informada.")}));
        QVERIFY(step("F10 sem nome fantasia",
                     [&] {
                         QCOMPARE(focusName(), QStringLiteral("edtRazSocial"));
                         type(QStringLiteral("Roberto Dias ME"));
                         key(Qt::Key_F10);
                     },
                     {QStringLiteral("Nome fantasia deve ser informado.")}));
        QVERIFY(step("nome fantasia", [&] {
            QCOMPARE(focusName(), QStringLiteral("edtNomeFant"));
            type(QStringLiteral("Roberto"));
        }));

        // The interlocutor tab: the grid.
        QVERIFY(step("Ctrl+Tab", [&] {
            key(Qt::Key_Tab, Qt::ControlModifier);
            QCOMPARE(f->pgcPadrao->ActivePage(), f->tshInterlocutor);
            QCOMPARE(focusName(), QStringLiteral("dbgInter"));
        }));
        QVERIFY(step("Down past the last row, Esc", [&] {
            key(Qt::Key_Down);
            QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
            key(Qt::Key_Escape);
            QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
            QCOMPARE(f->cdsInteclieOrev->RecordCount(), 1);
        }));
        QVERIFY(step("Insert, a name, Tab past the last cell without a level",
                     [&] {
                         key(Qt::Key_Insert);
                         type(QStringLiteral("Carla Mendes"));
                         key(Qt::Key_Tab);
                         type(QStringLiteral("Prima"));
                         key(Qt::Key_Tab);
                         type(QStringLiteral("x"));  // nothing is typed in the level column
                         key(Qt::Key_Tab);           // on to the row below, which stores this one
                         QCOMPARE(f->dbgInter->SelectedField()->FieldName(), QStringLiteral("IDTPINTECLOREV"));
                         QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);
                         QCOMPARE(focusName(), QStringLiteral("dbgInter"));
                     },
                     {QStringLiteral("Nível do interlocutor deve ser informado.")}));
        QVERIFY(step("the level from its list, Tab past the last cell", [&] {
            key(Qt::Key_F2);
            key(Qt::Key_Down);  // the first word of the list
            key(Qt::Key_Return);
            QCOMPARE(f->cdsInteclieOrevFields.IDTPINTECLOREV->AsString(), QStringLiteral("D"));
            key(Qt::Key_Tab);  // stored, on to the row below
            QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
            QCOMPARE(f->cdsInteclieOrev->RecNo(), 2);
            for (int i = 0; i < 3; ++i)
                key(Qt::Key_Tab);
            QCOMPARE(f->cdsInteclieOrev->State(), dsInsert);  // a row begun past the last cell
        }));
        QVERIFY(step("Shift+Tab from the untouched row", [&] {
            key(Qt::Key_Backtab);
            QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
            QCOMPARE(f->cdsInteclieOrev->RecordCount(), 2);
        }));
        QVERIFY(step("Ctrl+Delete",
                     [&] {
                         key(Qt::Key_Up);  // the new interlocutor, above the one the budget had
                         QCOMPARE(f->cdsInteclieOrevFields.NMINTECLIEOREV->AsString(), QStringLiteral("Carla Mendes"));
                         key(Qt::Key_Delete, Qt::ControlModifier);
                         QCOMPARE(f->cdsInteclieOrev->RecordCount(), 1);
                         QCOMPARE(f->cdsInteclieOrevFields.NMINTECLIEOREV->AsString(), QStringLiteral("Roberto Dias"));
                     },
                     {QStringLiteral("Excluir registro?")}));

        // The boxes below the grid.
        QVERIFY(step("Alt+D out of the grid, Tab and Shift+Tab through the boxes below it", [&] {
            key(Qt::Key_D, Qt::AltModifier);
            QCOMPARE(focusName(), QStringLiteral("depData"));
            for (int i = 0; i < 15; ++i) {
                key(Qt::Key_Tab);
                QVERIFY(onTheScreen(f));
            }
            QCOMPARE(focusName(), QStringLiteral("edtMail"));
            for (int i = 0; i < 15; ++i) {
                key(Qt::Key_Backtab);
                QVERIFY(onTheScreen(f));
            }
            QCOMPARE(focusName(), QStringLiteral("depData"));
        }));
        QVERIFY(refusedThenValid("país do interlocutor", Qt::Key_P, f->edtPais, "9", "País não cadastrado.", "55"));
        QVERIFY(refusedThenValid("estado do interlocutor", Qt::Key_S, f->edtEst, "ZZ", "Estado não cadastrado.", "MG"));
        QVERIFY(
            refusedThenValid("município do interlocutor", Qt::Key_M, f->edtMun, "9", "Município não cadastrado.", "1"));
        QVERIFY(step("F2 no país do interlocutor", [&] {
            key(Qt::Key_P, Qt::AltModifier);
            chooseInTheNextList(QStringLiteral("0055"));
            key(Qt::Key_F2);
            QCOMPARE(f->edtMostraPais->Text(), QStringLiteral("Brasil"));
        }));
        const QString tomorrow = QDate::currentDate().addDays(1).toString(u"ddMMyyyy");
        const struct {
            const char* what;
            QString typed;
            QString message;
        } dates[] = {
            {"amanhã", tomorrow, QStringLiteral("Data de nascimento deve ser menor que a data atual.")},
            {"data pela metade", QStringLiteral("3102"), QStringLiteral("Data de nascimento inválida.")},
        };
        for (const auto& d : dates) {
            QVERIFY(step(d.what,
                         [&] {
                             key(Qt::Key_D, Qt::AltModifier);
                             QCOMPARE(focusName(), QStringLiteral("depData"));
                             f->depData->selectAll();
                             key(Qt::Key_Delete);
                             type(d.typed);
                             key(Qt::Key_Backtab);  // into the grid, which stores the interlocutor
                             QCOMPARE(focusName(), QStringLiteral("depData"));
                         },
                         {d.message}));
        }
        QVERIFY(step("Esc in a box below the grid", [&] {
            key(Qt::Key_Escape);
            QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
            QCOMPARE(f->depData->Text(), QStringLiteral("15/05/1977"));
        }));
        QVERIFY(step("a valid store", [&] {
            key(Qt::Key_F, Qt::AltModifier);  // "&Fax"
            QCOMPARE(focusName(), QStringLiteral("edtFax"));
            type(QStringLiteral("3132231001"));
            key(Qt::Key_Backtab);
            key(Qt::Key_Backtab);
            QCOMPARE(focusName(), QStringLiteral("dbgInter"));
            QCOMPARE(f->cdsInteclieOrev->State(), dsBrowse);
            QCOMPARE(f->cdsInteclieOrevFields.NRFAXINCLOREV->AsString(), QStringLiteral("3132231001"));
        }));

        // Back to the client tab and confirmed: stored, said, and the screen closes.
        messages_.clear();
        key(Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
        QVERIFY(onTheScreen(f));
        key(Qt::Key_F10);
        QCOMPARE(messages_.shown, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QTRY_VERIFY(!frmEndeNovoClie);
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
        if (!QTest::qWaitFor(
                [&] { return f && f->stNrOrcaEvento == numero && f->cdsParamOrcaEven->RecordCount() == 1; }))
            return nullptr;
        if (interlocutorTab) {
            f->pgcPadrao->SetActivePage(f->tshInterlocutor);
            f->dbgInter->setFocus();
        }
        if (!QTest::qWaitFor(
                [&] { return QApplication::focusWidget() && f->isAncestorOf(QApplication::focusWidget()); }))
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

    // Chooses the row of `code` in the next lookup list, with Enter, once it is up.
    static void chooseInTheNextList(const QString& code)
    {
        klv::testsupport::whenModal([code](QWidget* list) {
            auto* view = list->findChild<QTableView*>(QStringLiteral("grdPesquisa"));
            if (!view)
                return;
            const QModelIndexList found = view->model()->match(view->model()->index(0, 0), Qt::DisplayRole, code);
            if (!found.isEmpty())
                view->setCurrentIndex(found.first());
            QTest::keyClick(view, Qt::Key_Return);
        });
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
        kit::clickCell(f, row, column);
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
