// klv-host as a process: scripted opening with a picture, and the messages for a module or a
// database it cannot use. Real server, real SQLite file, real module library.

#include "HostFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct HostRun {
    int exitCode = -1;
    QString err;
    QString out;
};

// `home`: the operator's home folder, with no configuration or data folders of the environment.
HostRun runHost(const QStringList& args, const QString& language = QString(), const QString& home = QString())
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!home.isEmpty()) {
        env.insert(QStringLiteral("HOME"), home);
        for (const char* name : {"KLV_CONFIG", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            env.remove(QString::fromLatin1(name));
    }
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!language.isEmpty()) {
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.remove(QStringLiteral("LANGUAGE"));
        env.insert(QStringLiteral("LANG"), language);
    }
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(KLV_HOST_BIN), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError()),
            QString::fromUtf8(p.readAllStandardOutput())};
}

klv::e2e::HostEnvironment& env()
{
    static klv::e2e::HostEnvironment e;
    return e;
}

}  // namespace

class HostScreenshot : public ::testing::TestWithParam<bool> {};

// The screen opened at start for a budget with an address, in window and in dialog mode.
TEST_P(HostScreenshot, OpensTheBudgetAndSavesAPicture)
{
    const bool dialog = GetParam();
    const QString png = QString::fromStdString(env().dir.path()) + (dialog ? "/dialog.png" : "/window.png");
    QStringList args{"--config", env().config, "--open", "0001,0000012345,01", "--entry", "e2e", "--screenshot", png};
    if (dialog)
        args << "--dialog";
    const HostRun r = runHost(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QImage image(png);
    ASSERT_FALSE(image.isNull()) << r.err.toStdString();
    // The window-mode picture is the whole main window with the screen inside; the dialog's is
    // the screen alone, at least the form's design size.
    EXPECT_GE(image.width(), dialog ? 633 : 900);
    EXPECT_GE(image.height(), dialog ? 400 : 600);
    EXPECT_FALSE(r.err.contains("erro:")) << r.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Modes, HostScreenshot, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dialog" : "window"; });

struct Refusal {
    const char* name;
    QStringList args;  // "@CONFIG" stands for the fixture's configuration
    const char* message;
    int exitCode = 0;               // 0: any failure
    const char* picture = nullptr;  // a --screenshot file that must not be written
};

void PrintTo(const Refusal& r, std::ostream* os)
{
    *os << r.name;
}

class HostRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(HostRefusal, SaysWhatIsWrongAndExits)
{
    QStringList args = GetParam().args;
    args.replaceInStrings("@CONFIG", env().config);
    args.replaceInStrings("@BADDB", env().configWithDatabase(QString::fromStdString(env().dir.path()) + "/missing.db"));
    // Port 1 on the loopback: nothing listens there, every connection is refused.
    args.replaceInStrings("@NOSERVER", env().configWithServerPort(1));
    args.replaceInStrings("@DIR", QString::fromStdString(env().dir.path()));
    // A program, not a text; and a port that is none.
    const QString notIni = QString::fromStdString(env().dir.path()) + "/programa.ini";
    QFile::copy(QStringLiteral(KLV_FRAMEWORK_LIB), notIni);
    const QString badPort = QString::fromStdString(env().dir.path()) + "/porta.ini";
    QFile f(badPort);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write("; desktop\n[appserver]\nport=87x65\n");
    f.close();
    args.replaceInStrings("@NOTINI", notIni);
    args.replaceInStrings("@BADPORT", badPort);
    QString message = QString::fromUtf8(GetParam().message);
    message.replace(QStringLiteral("@NOTINI"), notIni).replace(QStringLiteral("@BADPORT"), badPort);
    const HostRun r = runHost(args);
    if (GetParam().exitCode != 0) {
        EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err.toStdString();
    } else {
        EXPECT_NE(r.exitCode, 0);
    }
    EXPECT_TRUE(r.err.contains(message)) << r.err.toStdString();
    if (GetParam().picture) {
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(env().dir.path()) + "/" + GetParam().picture));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRefusal,
    ::testing::Values(
        Refusal{"unknownModule",
                {"--config", "@CONFIG", "--module", "/nonexistent/libklv40317.so", "--open", "0001,0000012345,01"},
                "Módulo não encontrado: /nonexistent/libklv40317.so."},
        Refusal{"libraryWithoutEntryPoints",
                {"--config", "@CONFIG", "--module", KLV_FRAMEWORK_LIB, "--open", "0001,0000012345,01"},
                "não exporta o ponto de entrada"},
        Refusal{"databaseMissing",
                {"--config", "@BADDB", "--open", "0001,0000012345,01"},
                "Não foi possível abrir o banco de dados"},
        Refusal{"badKeys",
                {"--config", "@CONFIG", "--open", "0001,0000012345"},
                "--open espera CDFILIAL,NRORCAEVENTO,NRSEQORCAEVE"},
        Refusal{"configMissing",
                {"--config", "@DIR/nao-existe.ini", "--open", "0001,0000012345,01"},
                "arquivo de configuração não encontrado: ",
                2},
        Refusal{"configNotIni",
                {"--config", "@NOTINI", "--open", "0001,0000012345,01"},
                "Arquivo de configuração inválido: @NOTINI, linha 1: o arquivo não é texto",
                1},
        Refusal{"configValueOutOfRange",
                {"--config", "@BADPORT", "--open", "0001,0000012345,01"},
                "Arquivo de configuração inválido: @BADPORT, linha 3, seção [appserver]: porta do servidor",
                1},
        Refusal{"unknownOption", {"--frobnicate"}, "'frobnicate'; veja klv-host --help\n", 2},
        Refusal{"serverUnreachable",
                {"--config", "@NOSERVER", "--open", "0001,0000012345,01", "--screenshot", "@DIR/noserver.png"},
                "nenhuma imagem gravada",
                1,
                "noserver.png"},
        Refusal{"serverUnreachableDialog",
                {"--config", "@NOSERVER", "--open", "0001,0000012345,01", "--dialog", "--screenshot",
                 "@DIR/noserver-dialog.png"},
                "nenhuma imagem gravada",
                1,
                "noserver-dialog.png"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no INI anywhere the host says where it looked and goes on with the defaults (here the
// operator's default database, which does not exist yet); the operator's data folder is made.
TEST(HostConfig, WithoutAnyFileSaysWhereItLookedAndGoesOnWithTheDefaults)
{
    if (QFileInfo::exists(QStringLiteral("/etc/klv/klv.ini")))
        GTEST_SKIP() << "/etc/klv/klv.ini exists on this machine (klv-desktop installed)";
    const QString home = QString::fromStdString(env().dir.path()) + "/operador";
    QDir().mkpath(home);
    const HostRun r = runHost({"--open", "0001,0000012345,01"}, QString(), home);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("Nenhum arquivo de configuração encontrado (procurado em %1/.config/klv/klv.ini "
                                      "e /etc/klv/klv.ini). Seguindo com os padrões: servidor de aplicação em "
                                      "127.0.0.1:8765")
                           .arg(home)))
        << r.err.toStdString();
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("Não foi possível abrir o banco de dados %1/.local/share/klv/klv.db").arg(home)))
        << r.err.toStdString();
    const QFileInfo data(home + "/.local/share/klv");
    EXPECT_TRUE(data.isDir());
    EXPECT_EQ(data.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

// The toolkit's own texts of --help follow the operator's language.
TEST(HostHelp, InTheOperatorsLanguage)
{
    const HostRun portuguese = runHost({"--help"}, QStringLiteral("pt_BR.UTF-8"));
    EXPECT_EQ(portuguese.exitCode, 0);
    EXPECT_TRUE(portuguese.out.contains(QStringLiteral("Uso: "))) << portuguese.out.toStdString();
    EXPECT_TRUE(portuguese.out.contains(QStringLiteral("Arquivo de configuração (INI).")))
        << portuguese.out.toStdString();
    const HostRun plain = runHost({"--help"}, QStringLiteral("C"));
    EXPECT_TRUE(plain.out.contains(QStringLiteral("Usage: "))) << plain.out.toStdString();
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
