// The framework's non-widget services: message list, error report, code and inscription
// helpers, server replies, configuration and the local-cache hook.

#include "services/Services.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include "support/QtTestMain.h"
#include <boost/json.hpp>

using namespace klv::framework;
namespace rpc = klv::data::rpc;

namespace {

// Records what the framework asks the operator to see.
class RecordingPresenter final : public IMessagePresenter {
public:
    QStringList errors, informations;
    void error(QWidget*, const QString& text) override { errors << text; }
    void information(QWidget*, const QString& text) override { informations << text; }
    bool confirm(QWidget*, const QString&) override { return true; }
};

// The screen's message list, as the form holds it.
const QStringList screenMessages{
    QStringLiteral("Inc_Ok|Cadastro realizado com sucesso."),
    QStringLiteral("Insc_inf|Inscrição deve ser informada."),
    QStringLiteral("Pais_N_cad|País não cadastrado."),
    QStringLiteral("Bairro_N_Cad|Bairro não cadastrado."),
    QStringLiteral("NmInt_Inf|Nome do interlocutor deve ser informado."),
    QStringLiteral("GERENTE|Gerente"),
    QStringLiteral("FUNCIONARIO|Funcionário"),
    QStringLiteral("Data_Inv|Data de nascimento deve ser menor que a data atual."),
};

void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

}  // namespace

class ServicesTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        setMessagePresenter(nullptr);
        setConfigPath({});
        setLocalCacheHandler({});
    }

    void msg_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("exact") << "Inc_Ok"
                               << "Cadastro realizado com sucesso.";
        QTest::newRow("accents kept, asked without") << "Funcionario"
                                                     << "Funcionário";
        QTest::newRow("title case of upper key") << "Gerente"
                                                 << "Gerente";
        QTest::newRow("upper case") << "GERENTE"
                                    << "Gerente";
        QTest::newRow("lower case") << "gerente"
                                    << "Gerente";
        QTest::newRow("one letter differs in case") << "Bairro_N_cad"
                                                    << "Bairro não cadastrado.";
        QTest::newRow("suffix case") << "NmInt_inf"
                                     << "Nome do interlocutor deve ser informado.";
        QTest::newRow("unknown key") << "Nao_existe"
                                     << "";
        QTest::newRow("empty key") << ""
                                   << "";
    }
    void msg()
    {
        QFETCH(QString, key);
        QFETCH(QString, text);
        TMessages messages;
        messages.setLines(screenMessages);
        QCOMPARE(messages.Msg(key), text);
    }

    void msgUnicodeFoldingAndSplitting()
    {
        TMessages messages;
        messages.setLines({QStringLiteral("Município|primeiro"), QStringLiteral("MUNICÍPIO|segundo"),
                           QStringLiteral("Barra|a|b"), QStringLiteral("SoChave")});
        QCOMPARE(messages.Msg(QStringLiteral("municÍpio")), QStringLiteral("primeiro"));  // first line wins
        QCOMPARE(messages.Msg(QStringLiteral("barra")), QStringLiteral("a|b"));
        QCOMPARE(messages.Msg(QStringLiteral("sochave")), QString());
        QCOMPARE(messages.lines().size(), 4);
        // A form file sets the list through its property.
        QVERIFY(messages.setProperty("lines", QStringList{QStringLiteral("Inc_Ok|Cadastro realizado com sucesso.")}));
        QCOMPARE(messages.Msg(QStringLiteral("inc_ok")), QStringLiteral("Cadastro realizado com sucesso."));
        QCOMPARE(messages.Msg(QStringLiteral("barra")), QString());
    }

    // A list that refuses unknown keys says which one it lacks instead of giving an empty text;
    // letter case still does not count.
    void unknownKeyRefusedWhenAsked()
    {
        TMessages messages;
        messages.setObjectName(QStringLiteral("msgPadrao"));
        messages.setLines({QStringLiteral("NmInt_Inf|Nome do interlocutor deve ser informado.")});
        QCOMPARE(messages.Msg(QStringLiteral("NmInt_inf_")), QString());
        messages.setRefuseUnknownKeys(true);
        QCOMPARE(messages.Msg(QStringLiteral("nmint_inf")), QStringLiteral("Nome do interlocutor deve ser informado."));
        try {
            (void)messages.Msg(QStringLiteral("NmInt_inf_"));
            QFAIL("an unknown key gave a text");
        } catch (const std::logic_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("A lista de mensagens msgPadrao não tem a chave \"NmInt_inf_\"."));
        }
    }

    void mensErroShowsThenAborts()
    {
        RecordingPresenter presenter;
        setMessagePresenter(&presenter);
        bool after = false;
        QVERIFY_THROWS_EXCEPTION(EAbort, [&] {
            MensErro(QStringLiteral("País não cadastrado."), true);
            after = true;
        }());
        QVERIFY(!after);
        MensErro(QStringLiteral("Só aviso."), false);
        QCOMPARE(presenter.errors, (QStringList{QStringLiteral("País não cadastrado."), QStringLiteral("Só aviso.")}));
    }

    void runEventSwallowsAbortAndShowsOtherErrors()
    {
        RecordingPresenter presenter;
        setMessagePresenter(&presenter);
        QVERIFY(!runEvent([] { Abort(); }));
        QVERIFY(presenter.errors.isEmpty());
        QVERIFY(!runEvent([] { throw EDatabaseError("Falha na consulta."); }));
        QCOMPARE(presenter.errors, QStringList{QStringLiteral("Falha na consulta.")});
        QVERIFY(runEvent([] {}));
    }

    void emptyString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("empty");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("null") << QString() << true;
        QTest::newRow("blanks") << "   " << true;
        QTest::newRow("tab and newline") << " \t\n" << true;
        QTest::newRow("text") << "a" << false;
        QTest::newRow("text among blanks") << "  0 " << false;
    }
    void emptyString()
    {
        QFETCH(QString, text);
        QFETCH(bool, empty);
        QCOMPARE(EmptyString(text), empty);
    }

    void ajusta_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("adjusted");
        QTest::newRow("one digit") << "1" << 4 << "0001";
        QTest::newRow("country") << "55" << 4 << "0055";
        QTest::newRow("already in form") << "0055" << 4 << "0055";
        QTest::newRow("blanks around") << " 55 " << 4 << "0055";
        QTest::newRow("blanks around a full code") << " 0055 " << 4 << "0055";
        QTest::newRow("longer than width") << "123456" << 4 << "123456";
        QTest::newRow("neighbourhood") << "17" << 10 << "0000000017";
        QTest::newRow("empty stays empty") << "" << 4 << "";
        QTest::newRow("blanks stay empty") << "   " << 4 << "";
        QTest::newRow("zero width") << "7" << 0 << "7";
    }
    void ajusta()
    {
        QFETCH(QString, code);
        QFETCH(int, width);
        QFETCH(QString, adjusted);
        QCOMPARE(Ajusta(code, width), adjusted);
    }

    void ajustaInscricao_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("kind");
        QTest::newRow("CPF plain") << "C52998224725"
                                   << "52998224725"
                                   << "F";
        QTest::newRow("CPF masked") << "C529.982.247-25"
                                    << "52998224725"
                                    << "F";
        QTest::newRow("CPF without prefix") << "529.982.247-25"
                                            << "52998224725"
                                            << "F";
        QTest::newRow("CPF masked with blanks") << "C529.982.247-25   "
                                                << "52998224725"
                                                << "F";
        QTest::newRow("CPF second check digit wrong") << "C52998224724"
                                                      << "52998224724"
                                                      << "O";
        QTest::newRow("CPF first check digit wrong") << "C52998224735"
                                                     << "52998224735"
                                                     << "O";
        QTest::newRow("CPF other valid") << "C111.444.777-35"
                                         << "11144477735"
                                         << "F";
        QTest::newRow("CPF with a zero check digit") << "C100.000.001-08"
                                                     << "10000000108"
                                                     << "F";
        QTest::newRow("CNPJ plain") << "C11222333000181"
                                    << "11222333000181"
                                    << "J";
        QTest::newRow("CNPJ masked") << "C11.222.333/0001-81"
                                     << "11222333000181"
                                     << "J";
        QTest::newRow("CNPJ check digit wrong") << "C11222333000182"
                                                << "11222333000182"
                                                << "O";
        QTest::newRow("CNPJ other valid") << "C45.997.418/0001-53"
                                          << "45997418000153"
                                          << "J";
        QTest::newRow("too short") << "C1234"
                                   << "1234"
                                   << "O";
        QTest::newRow("twelve digits") << "C123456789012"
                                       << "123456789012"
                                       << "O";
        QTest::newRow("only the prefix") << "C"
                                         << ""
                                         << "O";
        // CNPJs whose first twelve characters may be capitals (check digits worked out by hand).
        QTest::newRow("alphanumeric CNPJ") << "C12ABC34501DE35"
                                           << "12ABC34501DE35"
                                           << "J";
        QTest::newRow("alphanumeric CNPJ under its mask") << "C12.ABC.345/01DE-35"
                                                          << "12ABC34501DE35"
                                                          << "J";
        QTest::newRow("alphanumeric CNPJ, small letters") << "Cab12cd34ef5602"
                                                          << "AB12CD34EF5602"
                                                          << "J";
        QTest::newRow("alphanumeric CNPJ starting with a letter") << "CZ9Y8X7W6V5U429"
                                                                  << "Z9Y8X7W6V5U429"
                                                                  << "J";
        QTest::newRow("alphanumeric CNPJ check digit wrong") << "C12ABC34501DE36"
                                                             << "123450136"
                                                             << "O";
        QTest::newRow("letter in a check digit") << "C12ABC34501DE3A"
                                                 << "12345013"
                                                 << "O";
        QTest::newRow("letters in a CPF dropped") << "C529A982B247C25"
                                                  << "52998224725"
                                                  << "F";
        QTest::newRow("non-ASCII digits dropped") << QString::fromUtf8("C٥٢٩52998224725") << "52998224725"
                                                  << "F";
    }
    void ajustaInscricao()
    {
        QFETCH(QString, typed);
        QFETCH(QString, number);
        QFETCH(QString, kind);
        QString text = typed;
        QCOMPARE(Ajusta_Inscricao(text), kind);
        QCOMPARE(text, number);
        // Normalising the normalised number again (as the confirmation does) gives the same.
        QString again = QStringLiteral("C") + text;
        QCOMPARE(Ajusta_Inscricao(again), kind);
        QCOMPARE(again, number);
    }

    void pictPess()
    {
        QCOMPARE(PictPess(QStringLiteral("F")), QStringLiteral("999.999.999-99"));
        QCOMPARE(PictPess(QStringLiteral("J")), QStringLiteral(">NN.NNN.NNN/NNNN-99"));
        QCOMPARE(PictPess(QStringLiteral("O")), QString());
        QCOMPARE(PictPess(QStringLiteral("f")), QString());

        // The masks shown on a line edit give back the number the normaliser accepts.
        QLineEdit edit;
        edit.setInputMask(PictPess(QStringLiteral("J")));
        edit.setText(QStringLiteral("11222333000181"));
        QCOMPARE(edit.text(), QStringLiteral("11.222.333/0001-81"));
        QVERIFY(edit.hasAcceptableInput());
        QString shown = QStringLiteral("C") + edit.text();
        QCOMPARE(Ajusta_Inscricao(shown), QStringLiteral("J"));
        QCOMPARE(shown, QStringLiteral("11222333000181"));
        edit.setText(QStringLiteral("12abc34501de35"));
        QCOMPARE(edit.text(), QStringLiteral("12.ABC.345/01DE-35"));
        QVERIFY(edit.hasAcceptableInput());
        shown = QStringLiteral("C") + edit.text();
        QCOMPARE(Ajusta_Inscricao(shown), QStringLiteral("J"));
        QCOMPARE(shown, QStringLiteral("12ABC34501DE35"));
        edit.setInputMask(PictPess(QStringLiteral("F")));
        edit.setText(QStringLiteral("52998224725"));
        QCOMPARE(edit.text(), QStringLiteral("529.982.247-25"));
    }

    void checkResultServSuccess()
    {
        RecordingPresenter presenter;
        setMessagePresenter(&presenter);
        const rpc::Reply reply = rpc::parseReply(
            R"({"jsonrpc":"2.0","id":1,"result":{"value":[{"fields":[],"rows":[]},2],"params":["0001"]}})");
        const boost::json::value payload = CheckResultServ(reply, true, 0);
        QVERIFY(payload.is_array());
        QCOMPARE(payload.get_array().size(), std::size_t(2));
        QCOMPARE(payload.get_array()[1].to_number<int>(), 2);
        QVERIFY(presenter.errors.isEmpty());
        // A reply the caller is done with gives its payload up: the same elements, not a copy.
        rpc::Reply done = reply;
        const boost::json::value* elements = done.value.get_array().data();
        const boost::json::value moved = CheckResultServ(std::move(done), true, 0);
        QCOMPARE(moved, payload);
        QCOMPARE(moved.get_array().data(), elements);
    }

    void checkResultServFailure_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("server refusal")
            << QByteArray(
                   R"({"jsonrpc":"2.0","id":1,"error":{"code":-32001,"message":"Registro alterado por outro usuário.","data":{"table":"INTECLIEOREV"}}})")
            << QStringLiteral("Registro alterado por outro usuário.");
        QTest::newRow("server refusal without text")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":""}})")
            << QStringLiteral("O servidor de aplicação recusou a operação (código -32000).");
        QTest::newRow("not JSON") << QByteArray("<html>bad gateway</html>")
                                  << QStringLiteral("Resposta inválida do servidor de aplicação.\nJSON inválido: ");
    }
    void checkResultServFailure()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, shown);
        RecordingPresenter presenter;
        setMessagePresenter(&presenter);
        const rpc::Reply reply = rpc::parseReply(std::string_view(answer.constData(), std::size_t(answer.size())));
        QVERIFY_THROWS_EXCEPTION(EAbort, CheckResultServ(reply, true, 0));
        QCOMPARE(presenter.errors.size(), 1);
        QVERIFY2(presenter.errors.first().startsWith(shown), qPrintable(presenter.errors.first()));
        // Without the abort the failure is shown and a null payload comes back.
        QVERIFY(CheckResultServ(reply, false, 0).is_null());
        QCOMPARE(presenter.errors.size(), 2);
    }

    void checkResultServTransportDetail()
    {
        RecordingPresenter presenter;
        setMessagePresenter(&presenter);
        const rpc::Reply reply = rpc::transportFailure("Não foi possível conectar ao servidor de aplicação.",
                                                       "127.0.0.1:8765: Connection refused");
        QVERIFY_THROWS_EXCEPTION(EAbort, CheckResultServ(reply, true, 0));
        QCOMPARE(presenter.errors,
                 QStringList{QStringLiteral(
                     "Não foi possível conectar ao servidor de aplicação.\n127.0.0.1:8765: Connection refused")});
    }

    void webUrlAndPortFollowTheFile()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("klv.ini"));
        setConfigPath(ini);
        // No file yet: the defaults.
        QCOMPARE(WebURL(), QStringLiteral("127.0.0.1"));
        QCOMPARE(WebPort(), 8765);

        writeFile(ini, "[appserver]\nhost=10.1.2.3   ; the balancer\nport=9001\n");
        QCOMPARE(WebURL(), QStringLiteral("10.1.2.3"));
        QCOMPARE(WebPort(), 9001);

        // Changed while the program runs: the next call sees it.
        writeFile(ini, "[appserver]\nhost=servidor.exemplo\nport=18001\n");
        QCOMPARE(WebURL(), QStringLiteral("servidor.exemplo"));
        QCOMPARE(WebPort(), 18001);

        writeFile(ini, "[appserver]\nport=porta\n");
        QCOMPARE(WebURL(), QStringLiteral("127.0.0.1"));
        QVERIFY_THROWS_EXCEPTION(EConfigError, (void)WebPort());
    }

    void configPathFromEnvironment()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("env.ini"));
        writeFile(ini, "[appserver]\nport=7001\n");
        qputenv("KLV_CONFIG", ini.toLocal8Bit());
        QCOMPARE(configPath(), ini);
        QCOMPARE(WebPort(), 7001);
        setConfigPath(dir.filePath(QStringLiteral("given.ini")));  // --config beats the environment
        QCOMPARE(WebPort(), 8765);
        qunsetenv("KLV_CONFIG");
        setConfigPath({});
        QVERIFY(configPath().endsWith(QStringLiteral("/klv/klv.ini")));
    }

    void databaseSettings()
    {
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("klv.ini"));
        setConfigPath(ini);
        QVERIFY(DatabaseSettings::read().path.endsWith(QStringLiteral("/klv/klv.db")));

        writeFile(ini, "[database]\ndriver=sqlite   ; the default\npath=/srv/klv,2/klv.db\n");
        DatabaseSettings s = DatabaseSettings::read();
        QCOMPARE(s.driver, DatabaseSettings::Driver::SQLite);
        QCOMPARE(s.path, QStringLiteral("/srv/klv,2/klv.db"));

        writeFile(ini, "[database]\ndriver=postgresql\nurl=postgresql://klv@db.exemplo:5433/klv\n");
        s = DatabaseSettings::read();
        QCOMPARE(s.driver, DatabaseSettings::Driver::PostgreSQL);
        QCOMPARE(s.url, QStringLiteral("postgresql://klv@db.exemplo:5433/klv"));

        writeFile(ini, "[database]\ndriver=postgresql\nurl=postgresql://klv:segredo123@db.exemplo/klv\n");
        try {
            (void)DatabaseSettings::read();
            QFAIL("a password in the URL was accepted");
        } catch (const EConfigError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(!message.contains(QStringLiteral("segredo123")), qPrintable(message));
            QVERIFY(message.contains(QStringLiteral("PGPASSWORD")));
        }

        writeFile(ini, "[database]\ndriver=oracle\n");
        QVERIFY_THROWS_EXCEPTION(EConfigError, (void)DatabaseSettings::read());
    }

    // Every reading refuses a file that is not INI, and a value it cannot use, naming the file,
    // the line and the section.
    void configMistakesNameFileLineAndSection_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reading");  // what meets the mistake
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("what");
        QTest::newRow("not INI") << QByteArray("[appserver]\nhost=a\nlixo sem igual\n") << "file"
                                 << ", linha 3, seção [appserver]: "
                                 << "linha sem '='";
        QTest::newRow("binary") << QByteArray("\x7f"
                                              "ELF\x02\x01\x00\x00",
                                              8)
                                << "file"
                                << ", linha 1: "
                                << "não é texto";
        QTest::newRow("port") << QByteArray("[appserver]\nport=87x65\n") << "port"
                              << ", linha 2, seção [appserver]: "
                              << "porta do servidor de aplicação inválida";
        QTest::newRow("driver") << QByteArray("; desktop\n[database]\ndriver=oracle\n") << "database"
                                << ", linha 3, seção [database]: "
                                << "\"oracle\" desconhecido";
        QTest::newRow("url") << QByteArray("[database]\ndriver=postgresql\nurl=mysql://x/y\n") << "database"
                             << ", linha 3, seção [database]: "
                             << "URL do banco de dados inválida";
    }
    void configMistakesNameFileLineAndSection()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reading);
        QFETCH(QString, where);
        QFETCH(QString, what);
        QTemporaryDir dir;
        const QString ini = dir.filePath(QStringLiteral("klv.ini"));
        writeFile(ini, content);
        setConfigPath(ini);
        try {
            if (reading == QLatin1String("file"))
                checkConfigFile();
            else if (reading == QLatin1String("port"))
                (void)WebPort();
            else
                (void)DatabaseSettings::read();
            QFAIL("accepted");
        } catch (const EConfigError& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.startsWith(QStringLiteral("Arquivo de configuração inválido: ") + ini + where),
                     qPrintable(message));
            QVERIFY2(message.contains(what), qPrintable(message));
        }
        // A file that is not INI is refused by every reading, not read as the defaults.
        if (reading == QLatin1String("file")) {
            QVERIFY_THROWS_EXCEPTION(EConfigError, (void)WebURL());
            QVERIFY_THROWS_EXCEPTION(EConfigError, (void)DatabaseSettings::read());
        }
    }

    void localCache()
    {
        AtualizaLocalCache({QStringLiteral("CLIENTE")});  // no handler: nothing happens
        QStringList refreshed;
        setLocalCacheHandler([&](const QString& table) { refreshed << table; });
        AtualizaLocalCache({QStringLiteral("CLIENTE")});
        AtualizaLocalCache({QStringLiteral("INTECLIE")});
        AtualizaLocalCache({QStringLiteral("ENDECLIE")});
        QCOMPARE(refreshed,
                 (QStringList{QStringLiteral("CLIENTE"), QStringLiteral("INTECLIE"), QStringLiteral("ENDECLIE")}));
    }
};

KLV_QTEST_MAIN(ServicesTest)

#include "test_services.moc"
