// The confirm button end to end: the module in the real host framework, offscreen, against a
// real klv-appserver on a fresh seeded SQLite file for every test, which is also the host's
// database. Window mode writes into the form's own sets and submits; dialog mode writes into
// the demo host's own sets, read for the budget as the host reads them.

#include "ModuleTestKit.h"

#include "HostDataSets.h"

#include "support/AppServerProcess.h"

#include "app/ShowAvi.h"
#include "db/DBGeral.h"
#include "services/Abort.h"
#include "services/LocalCache.h"

#include <QComboBox>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>

#include <functional>
#include <memory>

#include "support/QtTestMain.h"

using namespace Cli_klv40317;
using namespace kit;
using klv::testsupport::AppServerProcess;
using klv::testsupport::Backend;
using klv::testsupport::PgTestDatabase;

namespace {

// A CPF nobody in the register holds.
const char* const cpfNovo = "11144477735";

}  // namespace

class TestConfirmation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        TApplication::instance()->setPresenter(&presenter_);
        TApplication::instance()->setLocalCacheHandler([this](const QString& table) { caches_ << table; });
    }
    // A test with rows runs once per database: its row names begin with the backend's name.
    void init()
    {
        boEndeCliInfo = false;
        const bool postgres = QByteArray(QTest::currentDataTag()).startsWith(backendName(Backend::PostgreSql));
        if (postgres && !PgTestDatabase::available())
            QSKIP("no PostgreSQL for this run (KLV_TEST_PG_ADMIN_URL)");
        server_ = AppServerProcess::start(postgres ? Backend::PostgreSql : Backend::Sqlite);
        config_.setAppServer(QStringLiteral("127.0.0.1"), server_->port());
        dtmDBGeral().Open(postgres ? DatabaseSettings::postgresql(QString::fromStdString(server_->database()))
                                   : DatabaseSettings::sqlite(QString::fromStdString(server_->sqlitePath())));
        QVERIFY(showMainWindow());
    }
    void cleanup()
    {
        closeLiveInstance();
        presenter_.clear();
        caches_.clear();
        dtmDBGeral().Close();
        server_.reset();
    }
    void cleanupTestCase()
    {
        TApplication::instance()->setLocalCacheHandler({});
        TApplication::instance()->setPresenter(nullptr);
    }

    // The whole road: checks, own records, submission, register, cache, message, closing.
    void windowModeBudgetWithAnAddress()
    {
        TfrmEndeNovoClie* f = openWindow(comEndereco);
        typeInscription(f, cpfNovo);
        f->dbeEndeClie->setText(QStringLiteral("Rua Nova, 10"));
        confirm(f);

        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QCOMPARE(caches_, (QStringList{"CLIENTE", "INTECLIE", "ENDECLIE"}));
        QVERIFY(!boIdCriado);
        QVERIFY(!boEndeCliInfo);
        QVERIFY(!busyIndicator());

        const QString cliente = QStringLiteral("F") + QString::fromLatin1(cpfNovo);
        QCOMPARE(value("SELECT DSENDECLIORE || '|' || NRINSJURORCA || '|' || IDTPINJUORCA FROM ENDECLIEORCA "
                       "WHERE NRORCAEVENTO = '0000012345'"),
                 QStringLiteral("Rua Nova, 10|%1|F").arg(QString::fromLatin1(cpfNovo)));
        QCOMPARE(value("SELECT COUNT(*) FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012345' AND CDCLIENTE = '" +
                       cliente + "'"),
                 QStringLiteral("2"));
        QCOMPARE(value("SELECT NMRAZSOCCLIE FROM CLIENTE WHERE CDCLIENTE = '" + cliente + "'"),
                 QStringLiteral("Maria Aparecida da Silva"));
        QCOMPARE(value("SELECT DSENDECLIORE FROM ENDECLIE WHERE CDCLIENTE = '" + cliente + "'"),
                 QStringLiteral("Rua Nova, 10"));
        QCOMPARE(value("SELECT COUNT(*) FROM INTECLIE WHERE CDCLIENTE = '" + cliente + "'"), QStringLiteral("2"));
    }

    // The first confirmation of a budget without an address leaves the form open; the second,
    // which meets the client the first one registered, closes it.
    void budgetWithoutAnAddressTakesTwoConfirmations()
    {
        TfrmEndeNovoClie* f = openWindow(semEndereco);
        QVERIFY(!f->tshInterlocutor->Enabled());
        typeInscription(f, cpfNovo);
        f->edtRazSocial->setText(QStringLiteral("Pedro Alves"));
        f->edtNomeFant->setText(QStringLiteral("Pedro"));
        fillAddress(f);
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QVERIFY(presenter_.infos.isEmpty());
        QVERIFY(boIdCriado);
        QCOMPARE(frmEndeNovoClie, f);
        QVERIFY(f->tshInterlocutor->Enabled());
        QVERIFY(!f->dbeInscricao->Enabled());
        QCOMPARE(f->cdsEndeNovoClie->ChangeCount(), 0);
        QCOMPARE(caches_.size(), 3);
        const QString cliente = QStringLiteral("F") + QString::fromLatin1(cpfNovo);
        QCOMPARE(value("SELECT NMFANTCLIE FROM CLIENTE WHERE CDCLIENTE = '" + cliente + "'"), QStringLiteral("Pedro"));

        // The second from the keyboard, the focus in a box of the client tab.
        f->pgcPadrao->SetActivePage(f->tshCliente);
        f->dbeNmCont->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f->dbeNmCont, Qt::Key_F10);
        QCoreApplication::processEvents();
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QVERIFY(!boIdCriado);

        // Entered again, the budget's own client is not a duplicate either.
        presenter_.clear();
        f = openWindow(semEndereco);
        typeInscription(f, cpfNovo);
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
    }

    // The window reused for another budget after a submission: the inscription box is the new
    // budget's, empty and open again, so the previous client cannot be carried over.
    void anotherBudgetInTheSameWindowStartsWithoutAnInscription()
    {
        TfrmEndeNovoClie* f = openWindow(semEndereco);
        typeInscription(f, cpfNovo);
        f->edtRazSocial->setText(QStringLiteral("Pedro Alves"));
        f->edtNomeFant->setText(QStringLiteral("Pedro"));
        fillAddress(f);
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QVERIFY(boIdCriado);
        QVERIFY(!f->dbeInscricao->Enabled());

        QCOMPARE(openWindow(semInscricao), f);
        QVERIFY(f->dbeInscricao->Enabled());
        QVERIFY(f->dbeInscricao->Text().isEmpty());
        f->edtRazSocial->setText(QStringLiteral("Roberto Dias"));
        f->edtNomeFant->setText(QStringLiteral("Roberto"));
        confirm(f);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Inscrição deve ser informada.")});
        QVERIFY(
            value("SELECT COALESCE(NRINSJURORCA, '') FROM ENDECLIEORCA WHERE NRORCAEVENTO = '0000012348'").isEmpty());
    }

    // Another client's inscription stays refused, on leaving the box and at confirmation.
    void anotherClientsInscriptionIsRefused()
    {
        TfrmEndeNovoClie* f = openWindow(semInscricao);
        typeInscription(f, "52998224725");
        confirm(f);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Inscrição já cadastrada.")});
        QVERIFY(boIdCriado);
        QVERIFY(caches_.isEmpty());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->dbeInscricao));
    }

    void checkOrder()
    {
        TfrmEndeNovoClie* f = openWindow(comEndereco);
        f->edtRazSocial->clear();
        f->dbeEndeClie->clear();
        confirm(f);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Inscrição deve ser informada.")});
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);

        // Confirmed from the interlocutor tab: the company name's box is brought into view.
        presenter_.clear();
        typeInscription(f, "52998224725");
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        confirm(f);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Razão social deve ser informada.")});
        QCOMPARE(f->pgcPadrao->ActivePage(), f->tshCliente);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f->edtRazSocial));

        presenter_.clear();
        f->edtRazSocial->setText(QStringLiteral("Maria"));
        confirm(f);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Endereço deve ser informado.")});
        // Nothing was written or sent by the refused confirmations.
        QVERIFY(caches_.isEmpty());
        QCOMPARE(f->cdsEndeNovoClieDSENDECLIORE->AsString(), QStringLiteral("Rua Treze de Maio, 1000"));
        QVERIFY(boIdCriado);
    }

    // Dialog mode: Tables B and C go into the host's sets, its filter is back afterwards, of two
    // matching address records only the first is edited, and a stored interlocutor is updated
    // where the host holds it.
    void dialogModeWritesIntoTheHostsSets()
    {
        klv::host::HostDataSets host;
        host.loadBudget(QStringLiteral("0001"), comEndereco, QStringLiteral("01"));
        TClientDataSet& endereco = host.address();
        TClientDataSet& interlocutores = host.interlocutors();
        endereco.Append();
        endereco.FieldByName("CDFILIAL").setAsString("0001");
        endereco.FieldByName("NRORCAEVENTO").setAsString(comEndereco);
        endereco.FieldByName("NRSEQORCAEVE").setAsString("01");
        endereco.FieldByName("DSENDECLIORE").setAsString("Segundo registro");
        endereco.Post();
        endereco.setFilter(QStringLiteral("CDFILIAL = '9999'"));
        endereco.setFiltered(true);
        QCOMPARE(interlocutores.RecordCount(), 2);

        runDialog(host, true, [this](TfrmEndeNovoClie* f) {
            typeInscription(f, "52998224725");
            f->dbeEndeClie->setText(QStringLiteral("Rua do Diálogo, 5"));
            f->cdsInteclieOrev->First();
            f->cdsInteclieOrev->Edit();
            f->cdsInteclieOrevFields.NMINTECLIEOREV->setAsString(QStringLiteral("João Souza Filho"));
            f->cdsInteclieOrev->Post();
            confirm(f);
        });
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QVERIFY(!boIdCriado);

        QCOMPARE(endereco.Filter(), QStringLiteral("CDFILIAL = '9999'"));
        QVERIFY(endereco.Filtered());
        endereco.setFiltered(false);
        QCOMPARE(endereco.RecordCount(), 2);
        endereco.First();
        QCOMPARE(endereco.FieldByName("DSENDECLIORE").AsString(), QStringLiteral("Rua do Diálogo, 5"));
        QCOMPARE(endereco.FieldByName("NRINSJURORCA").AsString(), QStringLiteral("52998224725"));
        QCOMPARE(endereco.FieldByName("NMBAIRCLIORE").AsString(), QStringLiteral("Bela Vista"));
        endereco.Next();
        QCOMPARE(endereco.FieldByName("DSENDECLIORE").AsString(), QStringLiteral("Segundo registro"));

        QCOMPARE(interlocutores.RecordCount(), 2);
        QVERIFY(interlocutores.Locate("CDINTECLIEOREV", {"01"}));
        QCOMPARE(interlocutores.FieldByName("NMINTECLIEOREV").AsString(), QStringLiteral("João Souza Filho"));
        QVERIFY(interlocutores.Locate("CDINTECLIEOREV", {"02"}));
        QCOMPARE(interlocutores.FieldByName("NMINTECLIEOREV").AsString(), QStringLiteral("Ana Lúcia Prado"));
        // No birth date: the date-time zero.
        QCOMPARE(interlocutores.FieldByName("DTNASCINCLOREV").AsDateTime(),
                 QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
        QVERIFY(!interlocutores.FieldByName("DTNASCINCLOREV").IsNull());
        // The submission went from the form's own sets.
        QCOMPARE(
            value(
                "SELECT NMINTECLIEOREV FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'"),
            QStringLiteral("João Souza Filho"));
    }

    // The host refusing the second interlocutor ends the copy there: the form stays open on that
    // interlocutor, its detail controls showing it, and nothing was sent.
    void dialogModeHostRefusalLeavesTheDetailsOnTheRowReached()
    {
        klv::host::HostDataSets host;
        host.loadBudget(QStringLiteral("0001"), comEndereco, QStringLiteral("01"));
        host.interlocutors().BeforePost = [](TClientDataSet& set) {
            if (set.FieldByName("CDINTECLIEOREV").AsString() == u"02")
                throw klv::framework::EAbort();
        };
        QString shownAddress, shownMail, storedAddress, storedMail;
        int recNo = 0;
        runDialog(host, true, [&](TfrmEndeNovoClie* f) {
            typeInscription(f, "52998224725");
            f->dbeEndeClie->setText(QStringLiteral("Rua do Diálogo, 5"));
            confirm(f);
            recNo = f->cdsInteclieOrev->RecNo();
            shownAddress = f->edtEnd->Text();
            shownMail = f->edtMail->Text();
            storedAddress = f->cdsInteclieOrevFields.DSENDEINCLOREV->AsString();
            storedMail = f->cdsInteclieOrevFields.DSEMAILICLOREV->AsString();
        });
        QCOMPARE(recNo, 2);
        QCOMPARE(shownAddress, storedAddress);
        QCOMPARE(shownMail, storedMail);
        QVERIFY(shownMail != value("SELECT DSEMAILICLOREV FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012345' AND "
                                   "CDINTECLIEOREV = '01'"));
        QVERIFY(caches_.isEmpty());  // nothing submitted
    }

    // Without the identification group nothing asks for the inscription and nothing is sent.
    void identificationHidden()
    {
        klv::host::HostDataSets host;
        host.loadBudget(QStringLiteral("0001"), comEndereco, QStringLiteral("01"));
        QCOMPARE(host.address().FieldByName("NRINSJURORCA").AsString(), QStringLiteral("52998224725"));
        runDialog(host, false, [this](TfrmEndeNovoClie* f) {
            f->edtRazSocial->clear();
            confirm(f);
        });
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QVERIFY(caches_.isEmpty());
        host.address().First();
        QVERIFY(host.address().FieldByName("NRINSJURORCA").AsString().isEmpty());
        QVERIFY(host.address().FieldByName("NMRAZSOCCLIE").AsString().isEmpty());
        QCOMPARE(value("SELECT NMRAZSOCCLIE FROM ENDECLIEORCA WHERE NRORCAEVENTO = '0000012345'"),
                 QStringLiteral("Maria Aparecida da Silva"));
    }

    // Parameter "A" with an entry value: an address left entirely blank passes and is reported.
    void blankAddressUnderParameterA()
    {
        server_->setParamOrcaEven("A");
        TfrmEndeNovoClie* f = openWindow(comEndereco, false);
        for (TEdit* box : {f->dbeCdBairClie, f->dbeCdMuniClie, f->dbeEstado, f->dbePais, f->dbeEndeClie, f->dbeTelClie})
            box->clear();
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QVERIFY(boEndeCliInfo);
        QVERIFY(presenter_.infos.isEmpty());
        QVERIFY(!boIdCriado);
    }

    // The server gone: the failure is reported, nothing merged, the form open; with the server
    // back the next confirmation sends the same changes again and succeeds.
    void serverStoppedBeforeConfirming()
    {
        TfrmEndeNovoClie* f = openWindow(comEndereco);
        typeInscription(f, "52998224725");
        f->dbeEndeClie->setText(QStringLiteral("Rua Nova, 20"));
        server_->stop();
        confirm(f);
        QCOMPARE(presenter_.errors.size(), 1);
        QVERIFY2(presenter_.errors.first().contains(QStringLiteral("Não foi possível conectar")),
                 qPrintable(presenter_.errors.first()));
        QVERIFY(!busyIndicator());
        QVERIFY(boIdCriado);
        QVERIFY(f->dbeInscricao->Enabled());  // open to correct a refused inscription
        QVERIFY(f->cdsEndeNovoClie->ChangeCount() > 0);
        QVERIFY(caches_.isEmpty());
        QVERIFY(presenter_.infos.isEmpty());
        f->cdsInteclieOrev->First();
        QCOMPARE(f->cdsInteclieOrevFields.CDCLIENTE->AsString(), QStringLiteral("F52998224725"));

        server_->restart();
        presenter_.clear();
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QVERIFY(!boIdCriado);
        QCOMPARE(value("SELECT DSENDECLIORE FROM ENDECLIEORCA WHERE NRORCAEVENTO = '0000012345'"),
                 QStringLiteral("Rua Nova, 20"));
    }

    void interlocutorRefusedByItsValidation()
    {
        TfrmEndeNovoClie* f = openWindow(comEndereco);
        typeInscription(f, "52998224725");
        f->cdsInteclieOrev->First();
        f->cdsInteclieOrev->Edit();
        f->cdsInteclieOrevFields.NMINTECLIEOREV->Clear();
        confirm(f);
        QCOMPARE(presenter_.errors, QStringList{QStringLiteral("Nome do interlocutor deve ser informado.")});
        QVERIFY(boIdCriado);
        QVERIFY(caches_.isEmpty());
        QCOMPARE(
            value(
                "SELECT NMINTECLIEOREV FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012345' AND CDINTECLIEOREV = '01'"),
            QStringLiteral("João Souza"));
    }

    // The client code is the type letter and the number, at most 21 characters: the longest
    // number the box takes fills it whole, on every interlocutor and in the register.
    void clientCodeHoldsTwentyOneCharacters()
    {
        TfrmEndeNovoClie* f = openWindow(semInscricao);
        typeInscription(f, "123456789012345678901");  // the box keeps 20 of them
        QCOMPARE(f->dbeInscricao->Text(), QStringLiteral("12345678901234567890"));
        f->edtRazSocial->setText(QStringLiteral("Roberto Dias"));
        f->edtNomeFant->setText(QStringLiteral("Roberto"));
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        const QString code = QStringLiteral("O12345678901234567890");
        QCOMPARE(value("SELECT DISTINCT CDCLIENTE FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012348'"), code);
        QCOMPARE(value("SELECT COUNT(*) FROM CLIENTE WHERE CDCLIENTE = '" + code + "'"), QStringLiteral("1"));
    }

    // --- On both databases: what the operator confirmed is what the server and the host hold ---

    // A contact added in the grid and confirmed is stored, in both modes, on a budget whose address
    // does not change as on one whose address the first of two confirmations stores.
    void newInterlocutorIsStored_data()
    {
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("numero");
        for (Backend backend : {Backend::Sqlite, Backend::PostgreSql})
            for (bool dialog : {true, false}) {
                const char* mode = dialog ? "dialog" : "window";
                QTest::addRow("%s/%s/address unchanged", backendName(backend), mode) << dialog << comEndereco;
                QTest::addRow("%s/%s/address stored first", backendName(backend), mode) << dialog << semEndereco;
            }
    }
    void newInterlocutorIsStored()
    {
        QFETCH(bool, dialog);
        QFETCH(QString, numero);
        const bool hasAddress = numero == comEndereco;
        auto work = [&](TfrmEndeNovoClie* f) {
            if (hasAddress) {
                typeInscription(f, "52998224725");  // the one the address already holds
            } else {
                typeInscription(f, cpfNovo);
                typeInto(f->edtRazSocial, QStringLiteral("Pedro Alves"));
                typeInto(f->edtNomeFant, QStringLiteral("Pedro"));
                fillAddress(f);
                confirm(f);
                QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
                QVERIFY(f->tshInterlocutor->Enabled());
            }
            addInterlocutor(f, QStringLiteral("Carla Mendes"), QStringLiteral("Fotografa"));
            confirm(f);
        };
        klv::host::HostDataSets host;
        if (dialog) {
            host.loadBudget(QStringLiteral("0001"), numero, QStringLiteral("01"));
            runDialog(host, numero, true, work);
        } else {
            work(openWindow(numero));
        }
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QVERIFY(!boIdCriado);

        const QString cliente =
            hasAddress ? QStringLiteral("F52998224725") : QStringLiteral("F") + QString::fromLatin1(cpfNovo);
        const QString where =
            " FROM INTECLIEOREV WHERE NRORCAEVENTO = '" + numero + "' AND NMINTECLIEOREV = 'Carla Mendes'";
        QCOMPARE(rows("SELECT CDFILIAL, NRSEQORCAEVE, DSCARGINCLOREV, CDCLIENTE" + where),
                 QStringList{"0001|01|Fotografa|" + cliente});
        const QString code = value("SELECT CDINTECLIEOREV" + where);
        QCOMPARE(value("SELECT COUNT(*) FROM INTECLIE WHERE CDCLIENTE = '" + cliente +
                       "' AND NMINTECLIEOREV = 'Carla Mendes'"),
                 QStringLiteral("1"));
        if (dialog) {
            QVERIFY(host.interlocutors().Locate("NMINTECLIEOREV", {QStringLiteral("Carla Mendes")}));
            QCOMPARE(host.interlocutors().FieldByName("CDINTECLIEOREV").AsString(), code);
        }
    }

    // The first of two interlocutors deleted in a dialog: the host's set and the server hold the
    // same rows under the same codes, also after a second dialog over the same host set.
    void deletedInterlocutorLeavesHostAndServerAlike_data() { databaseRows(); }
    void deletedInterlocutorLeavesHostAndServerAlike()
    {
        klv::host::HostDataSets host;
        host.loadBudget(QStringLiteral("0001"), comEndereco, QStringLiteral("01"));
        const QString serverRows = QStringLiteral(
            "SELECT CDINTECLIEOREV, NMINTECLIEOREV, DSCARGINCLOREV FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012345' "
            "ORDER BY CDINTECLIEOREV");
        QCOMPARE(rows(serverRows), (QStringList{"01|João Souza|Noivo", "02|Ana Lúcia Prado|Cerimonialista"}));
        runDialog(host, true, [this](TfrmEndeNovoClie* f) {
            typeInscription(f, "52998224725");
            f->pgcPadrao->SetActivePage(f->tshInterlocutor);
            clickCell(f, 0, 0);
            QTest::keyClick(f->dbgInter, Qt::Key_Delete, Qt::ControlModifier);
            QCOMPARE(f->cdsInteclieOrev->RecordCount(), 1);
            confirm(f);
        });
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(rows(serverRows), QStringList{"01|Ana Lúcia Prado|Cerimonialista"});
        QCOMPARE(hostRows(host.interlocutors()), rows(serverRows));

        // A host that keeps its set for the next dialog: a change there lands on the same row.
        presenter_.clear();
        runDialog(host, true, [this](TfrmEndeNovoClie* f) {
            typeInscription(f, "52998224725");
            f->pgcPadrao->SetActivePage(f->tshInterlocutor);
            clickCell(f, 0, 1);
            typeInCell(f, QStringLiteral("Cerimonial"));
            confirm(f);
        });
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(rows(serverRows), QStringList{"01|Ana Lúcia Prado|Cerimonial"});
        QCOMPARE(hostRows(host.interlocutors()), rows(serverRows));
    }

    // Window mode without the identification group: the changes go under the client the address
    // names; an address naming none is refused with everything left on screen and nothing sent.
    void windowWithoutIdentification_data()
    {
        QTest::addColumn<QString>("numero");
        QTest::addColumn<QString>("cliente");  // empty: the budget names no client
        for (Backend backend : {Backend::Sqlite, Backend::PostgreSql}) {
            QTest::addRow("%s/address names its client", backendName(backend)) << comEndereco << "F52998224725";
            QTest::addRow("%s/address without an inscription", backendName(backend)) << semInscricao << "";
        }
    }
    void windowWithoutIdentification()
    {
        QFETCH(QString, numero);
        QFETCH(QString, cliente);
        const QString addressOf = "SELECT DSENDECLIORE || '|' || COALESCE(NMCONTCLIORE, '') FROM ENDECLIEORCA WHERE "
                                  "NRORCAEVENTO = '" +
                                  numero + "'";
        const QString before = value(addressOf);
        TfrmEndeNovoClie* f = openWindow(numero, false);
        QVERIFY(!f->grbCodigo->Visible());
        typeInto(f->dbeEndeClie, QStringLiteral("Rua Augusta, 300"));
        typeInto(f->dbeNmCont, QStringLiteral("Rita"));
        confirm(f);

        if (cliente.isEmpty()) {
            QCOMPARE(presenter_.errors,
                     QStringList{QStringLiteral("O orçamento ainda não tem cliente: a inscrição do "
                                                "cliente deve ser informada para gravar o cadastro.")});
            QVERIFY(presenter_.infos.isEmpty());
            QVERIFY(boIdCriado);
            QCOMPARE(frmEndeNovoClie, f);
            QVERIFY(f->isVisible());
            QCOMPARE(f->dbeEndeClie->Text(), QStringLiteral("Rua Augusta, 300"));
            QCOMPARE(f->dbeNmCont->Text(), QStringLiteral("Rita"));
            QVERIFY(caches_.isEmpty());
            QCOMPARE(value(addressOf), before);
            return;
        }
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QVERIFY(!boIdCriado);
        QCOMPARE(value(addressOf), QStringLiteral("Rua Augusta, 300|Rita"));
        QCOMPARE(value("SELECT IDTPINJUORCA || NRINSJURORCA FROM ENDECLIEORCA WHERE NRORCAEVENTO = '" + numero + "'"),
                 cliente);
        QCOMPARE(rows("SELECT DISTINCT CDCLIENTE FROM INTECLIEOREV WHERE NRORCAEVENTO = '" + numero + "'"),
                 QStringList{cliente});
        QCOMPARE(value("SELECT DSENDECLIORE FROM ENDECLIE WHERE CDCLIENTE = '" + cliente + "'"),
                 QStringLiteral("Rua Augusta, 300"));
    }

    // A submission that fails leaves the inscription box open; the inscription corrected there is
    // the client of every interlocutor at the next submission.
    void failedSubmissionLeavesTheInscriptionOpen_data() { databaseRows(); }
    void failedSubmissionLeavesTheInscriptionOpen()
    {
        TfrmEndeNovoClie* f = openWindow(semInscricao);
        typeInscription(f, cpfNovo);
        typeInto(f->edtRazSocial, QStringLiteral("Roberto Dias"));
        typeInto(f->edtNomeFant, QStringLiteral("Roberto"));
        server_->stop();
        confirm(f);
        QCOMPARE(presenter_.errors.size(), 1);
        QVERIFY(presenter_.infos.isEmpty());
        QVERIFY(f->dbeInscricao->Enabled());

        const char* corrected = "12345678909";
        typeInscription(f, corrected);
        QTest::keyClick(f->dbeInscricao, Qt::Key_Tab);
        QCOMPARE(f->cdsEndeNovoClieNRINSJURORCA->AsString(), QString::fromLatin1(corrected));
        server_->restart();
        presenter_.clear();
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        const QString cliente = QStringLiteral("F") + QString::fromLatin1(corrected);
        QCOMPARE(rows("SELECT DISTINCT CDCLIENTE FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012348'"),
                 QStringList{cliente});
        QCOMPARE(value("SELECT IDTPINJUORCA || NRINSJURORCA FROM ENDECLIEORCA WHERE NRORCAEVENTO = '0000012348'"),
                 cliente);
        QCOMPARE(rows("SELECT CDCLIENTE FROM CLIENTE WHERE NMRAZSOCCLIE = 'Roberto Dias'"), QStringList{cliente});
    }

    // A server that takes SetCliente and never answers (stopped by SIGSTOP): the confirmation
    // ends at its deadline saying that whether the changes were stored is not known and that
    // confirming again is safe; nothing is merged and the form stays open. The same change set
    // then reaches the server twice (as the lost call would have, and as the second
    // confirmation sends it), and the server holds it once.
    void stoppedServerEndsTheSubmissionAtItsDeadline()
    {
        config_.set(QStringLiteral("appserver/store_timeout"), QStringLiteral("0.5"));  // read as the form connects
        auto defaults = qScopeGuard([&] { config_.set(QStringLiteral("appserver/store_timeout"), {}); });
        TfrmEndeNovoClie* f = openWindow(comEndereco);
        typeInscription(f, cpfNovo);  // a client the register gets with the changes
        f->dbeEndeClie->setText(QStringLiteral("Rua Parada, 1"));
        QVERIFY(f->cdsInteclieOrev->Locate("CDINTECLIEOREV", {"01"}));
        f->cdsInteclieOrev->Edit();
        f->cdsInteclieOrevFields.NMINTECLIEOREV->setAsString(QStringLiteral("João Souza Neto"));
        f->cdsInteclieOrev->Post();
        QVERIFY(f->cdsInteclieOrev->Locate("CDINTECLIEOREV", {"02"}));
        f->cdsInteclieOrev->Delete();
        addInterlocutor(f, QStringLiteral("Carla Mendes"), QStringLiteral("Compras"));

        server_->suspend();
        auto resume = qScopeGuard([&] { server_->resume(); });
        confirm(f);
        QCOMPARE(presenter_.errors.size(), 1);
        QVERIFY2(
            presenter_.errors.first().startsWith(
                QStringLiteral("O servidor de aplicação 127.0.0.1:%1 não respondeu à chamada de SetCliente em 0,5 s. "
                               "Não se sabe se as alterações foram gravadas. Confirmar de novo é seguro")
                    .arg(server_->port())),
            qPrintable(presenter_.errors.first()));
        QVERIFY(presenter_.infos.isEmpty());
        QVERIFY(caches_.isEmpty());
        QVERIFY(!busyIndicator());
        QVERIFY(boIdCriado);
        QCOMPARE(frmEndeNovoClie, f);
        QVERIFY(f->cdsEndeNovoClie->ChangeCount() > 0);

        // What went out, unmerged: sent once more on a link of its own, as the lost call may have
        // been applied.
        boost::json::value endereco = f->cdsEndeNovoClie->DeltaOrNull(),
                           interlocutores = f->cdsInteclieOrev->DeltaOrNull(), filial = "0001",
                           numero = comEndereco.toUtf8().constData(), sequencia = "01";
        server_->resume();
        // The short deadline was for the lost call only: what follows runs with the usual ones,
        // so a slow machine's commit is not mistaken for a stopped server.
        config_.set(QStringLiteral("appserver/store_timeout"), {});
        f->netEndeClie->applySettings(AppServerSettings::read());
        TNetConnection link;
        link.ServerName = f->netEndeClie->ServerName;
        link.BeforeConnect = [](TNetConnection& c) {
            c.Host = WebURL();
            c.Port = WebPort();
            c.applySettings(AppServerSettings::read());
        };
        const auto direct = link.Call("SetCliente", {&endereco, &interlocutores, &filial, &numero, &sequencia},
                                      TCallOptions::storing(true));
        QVERIFY2(direct.ok, direct.error.message.c_str());

        presenter_.clear();
        confirm(f);
        QVERIFY2(presenter_.errors.isEmpty(), qPrintable(presenter_.errors.join('\n')));
        QCOMPARE(presenter_.infos, QStringList{QStringLiteral("Cadastro realizado com sucesso.")});
        QVERIFY(!boIdCriado);
        QCOMPARE(value("SELECT DSENDECLIORE FROM ENDECLIEORCA WHERE NRORCAEVENTO = '0000012345'"),
                 QStringLiteral("Rua Parada, 1"));
        QCOMPARE(rows("SELECT NMINTECLIEOREV FROM INTECLIEOREV WHERE NRORCAEVENTO = '0000012345' ORDER BY 1"),
                 (QStringList{"Carla Mendes", "João Souza Neto"}));
        const QString cliente = QStringLiteral("F") + QString::fromLatin1(cpfNovo);
        QCOMPARE(value("SELECT COUNT(*) FROM CLIENTE WHERE CDCLIENTE = '" + cliente + "'"), QStringLiteral("1"));
        QCOMPARE(value("SELECT COUNT(*) FROM INTECLIE WHERE CDCLIENTE = '" + cliente + "'"), QStringLiteral("2"));
    }

private:
    // One row per database, for a test that differs by nothing else.
    static void databaseRows()
    {
        QTest::addColumn<QString>("database");
        for (Backend backend : {Backend::Sqlite, Backend::PostgreSql})
            QTest::addRow("%s", backendName(backend)) << QString::fromLatin1(backendName(backend));
    }

    TfrmEndeNovoClie* openWindow(const QString& numero, bool identificacao = true)
    {
        const int loads = frmEndeNovoClie && boIdCriado ? frmEndeNovoClie->loadCount() : 0;
        CriaEndeNovoClie(QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), identificacao,
                         nullptr, nullptr);
        activateScreen();
        TfrmEndeNovoClie* f = frmEndeNovoClie;
        if (!QTest::qWaitFor([&] { return f->loadCount() > loads; }))
            qWarning("the screen was not loaded");
        QTest::qWait(10);  // the load's last focus step
        return f;
    }

    // The dialog entry over the host's sets; `inside` runs once the dialog is loaded, and the
    // dialog is closed afterwards if the confirmation left it open.
    void runDialog(klv::host::HostDataSets& host, bool identificacao,
                   const std::function<void(TfrmEndeNovoClie*)>& inside)
    {
        runDialog(host, comEndereco, identificacao, inside);
    }
    void runDialog(klv::host::HostDataSets& host, const QString& numero, bool identificacao,
                   const std::function<void(TfrmEndeNovoClie*)>& inside)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            QPointer<TfrmEndeNovoClie> f = frmEndeNovoClie;
            if (QTest::qWaitFor([&] { return f && f->loadCount() > 0; })) {
                QTest::qWait(10);
                inside(f);
                ran = true;
            }
            if (f && boIdCriado)
                f->Close();
        });
        IniProc(QVariantList{QStringLiteral("E"), QStringLiteral("0001"), numero, QStringLiteral("01"), identificacao,
                             host.addressHandle(), host.interlocutorHandle()});
        QVERIFY(ran);
    }

    static void typeInscription(TfrmEndeNovoClie* f, const char* digits)
    {
        f->pgcPadrao->SetActivePage(f->tshCliente);
        f->dbeInscricao->setFocus(Qt::TabFocusReason);
        f->dbeInscricao->clear();
        QTest::keyClicks(f->dbeInscricao, QString::fromLatin1(digits));
    }

    // As the operator types them, leaving each box with Tab (each code is checked and padded
    // on leaving, before the box that depends on it is filled).
    static void fillAddress(TfrmEndeNovoClie* f)
    {
        const std::pair<TEdit*, const char*> boxes[] = {
            {f->dbeEndeClie, "Rua das Flores, 7"}, {f->dbePais, "55"}, {f->dbeEstado, "SP"}, {f->dbeCdMuniClie, "1"}};
        for (const auto& [box, text] : boxes) {
            box->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(box, QString::fromUtf8(text));
            QTest::keyClick(box, Qt::Key_Tab);
        }
    }

    // Replaces a box's text by typing, as the operator does.
    static void typeInto(QWidget* box, const QString& text)
    {
        box->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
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

    // On the interlocutor tab, Insert, then the name, the position and the first level of the
    // list ("Diretor"), as the grid takes them.
    static void addInterlocutor(TfrmEndeNovoClie* f, const QString& name, const QString& position)
    {
        f->pgcPadrao->SetActivePage(f->tshInterlocutor);
        f->dbgInter->setFocus(Qt::TabFocusReason);
        QTest::keyClick(f->dbgInter, Qt::Key_Insert);
        typeInCell(f, name);
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);
        typeInCell(f, position);
        QTest::keyClick(f->dbgInter, Qt::Key_Tab);
        QTest::keyClick(f->dbgInter, Qt::Key_F2);
        if (auto* combo = f->dbgInter->viewport()->findChild<QComboBox*>()) {
            combo->setCurrentIndex(0);
            emit combo->activated(0);
        }
    }

    // The budget's interlocutors of a host's set, as the query of the server's rows gives them.
    static QStringList hostRows(TClientDataSet& set)
    {
        QStringList out;
        for (set.First(); !set.Eof(); set.Next())
            out << set.FieldByName("CDINTECLIEOREV").AsString() + u'|' + set.FieldByName("NMINTECLIEOREV").AsString() +
                       u'|' + set.FieldByName("DSCARGINCLOREV").AsString();
        out.sort();
        return out;
    }

    static void confirm(TfrmEndeNovoClie* f)
    {
        QTest::mouseClick(f->sbtConfirma, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // What the server stored, read on the host's connection to the same database.
    static QString value(const QString& sql)
    {
        QSqlQuery q(dtmDBGeral().database());
        if (!q.exec(sql) || !q.next())
            return QStringLiteral("<%1>").arg(q.lastError().text());
        return q.value(0).toString();
    }

    // The rows of a query, each row's columns joined by "|".
    static QStringList rows(const QString& sql)
    {
        QSqlQuery q(dtmDBGeral().database());
        if (!q.exec(sql))
            return {QStringLiteral("<%1>").arg(q.lastError().text())};
        QStringList out;
        while (q.next()) {
            QStringList columns;
            for (int c = 0; c < q.record().count(); ++c)
                columns << q.value(c).toString();
            out << columns.join(u'|');
        }
        return out;
    }

    RecordingPresenter presenter_;
    TestConfig config_;
    std::unique_ptr<AppServerProcess> server_;
    QStringList caches_;
};

KLV_QTEST_MAIN_WITH_APPLICATION(TestConfirmation)

#include "test_confirmation.moc"
