// klv-host: the demo host application. Loads the screen's module at run time, lists the
// budgets of the configured database and opens the screen in window or dialog mode.
//
//   klv-host [--config FILE] [--module PATH] [--open CDFILIAL,NRORCAEVENTO,NRSEQORCAEVE [--dialog]]
//            [--entry TEXT] [--no-identification] [--screenshot FILE]

#include "HostWindow.h"
#include "ModuleLoader.h"
#include "Screenshot.h"
#include "StartupConfig.h"

#include "app/MessageBoxPresenter.h"
#include "app/TApplication.h"
#include "app/Translations.h"
#include "db/DBGeral.h"
#include "services/Abort.h"
#include "services/Config.h"
#include "services/LocalCache.h"
#include "services/Presenter.h"

#include "klv/data/config.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QMdiArea>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

using namespace klv::host;
namespace fw = klv::framework;

namespace {

struct Arguments {
    QString config;
    QString module;
    std::optional<BudgetKeys> open;
    bool dialog = false;
    OpenOptions options;
    QString screenshot;
};

// Interactive start: the operator sees the message too; scripted use (--open, --screenshot)
// only gets it on stderr and in the exit code.
int fail(const QString& message, bool interactive, int code = 1)
{
    std::fprintf(stderr, "klv-host: %s\n", qPrintable(message));
    if (interactive)
        QMessageBox::critical(nullptr, QStringLiteral("KLV"), message);
    return code;
}

// A scripted run has nobody to press OK: messages go to stderr.
class StderrPresenter final : public fw::IMessagePresenter {
public:
    void error(QWidget*, const QString& text) override
    {
        ++errors;
        std::fprintf(stderr, "erro: %s\n", qPrintable(text));
    }
    void information(QWidget*, const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool confirm(QWidget*, const QString& text) override
    {
        std::fprintf(stderr, "pergunta (não): %s\n", qPrintable(text));
        return false;
    }
    int errors = 0;
};

bool parseArguments(const QStringList& argv, Arguments& out, QString& error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Host de demonstração do cadastro de cliente KLV40317."));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Arquivo de configuração (INI)."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption module(QStringLiteral("module"), QStringLiteral("Biblioteca do módulo."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption open(QStringLiteral("open"), QStringLiteral("Abre o cadastro do orçamento ao iniciar."),
                                  QStringLiteral("CDFILIAL,NRORCAEVENTO,NRSEQORCAEVE"));
    const QCommandLineOption dialog(QStringLiteral("dialog"), QStringLiteral("Com --open: em modo diálogo."));
    const QCommandLineOption entry(QStringLiteral("entry"), QStringLiteral("Valor de entrada passado ao módulo."),
                                   QStringLiteral("TEXT"));
    const QCommandLineOption noId(QStringLiteral("no-identification"),
                                  QStringLiteral("Esconde a identificação do cliente."));
    const QCommandLineOption shot(QStringLiteral("screenshot"),
                                  QStringLiteral("Salva a imagem da tela aberta em FILE (PNG) e encerra."),
                                  QStringLiteral("FILE"));
    parser.addOptions({config, module, open, dialog, entry, noId, shot});
    if (!parser.parse(argv)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::exit(0);
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("argumento inesperado: %1").arg(parser.positionalArguments().first());
        return false;
    }
    out.config = parser.value(config);
    out.module = parser.isSet(module) ? parser.value(module) : defaultModulePath();
    if (parser.isSet(open)) {
        BudgetKeys keys;
        if (!BudgetKeys::parse(parser.value(open), keys)) {
            error = QStringLiteral("--open espera CDFILIAL,NRORCAEVENTO,NRSEQORCAEVE (recebido: %1)")
                        .arg(parser.value(open));
            return false;
        }
        out.open = keys;
    }
    out.dialog = parser.isSet(dialog);
    if (out.dialog && !out.open) {
        error = QStringLiteral("--dialog só vale com --open");
        return false;
    }
    out.options.entry = parser.value(entry);
    out.options.showIdentification = !parser.isSet(noId);
    out.screenshot = parser.value(shot);
    if (!out.screenshot.isEmpty() && !out.open) {
        error = QStringLiteral("--screenshot precisa de --open");
        return false;
    }
    return true;
}

// The operator's own data folder (the default database, caches), made at the first start.
void makeUserDataFolder()
{
    const QString data = QString::fromStdString(klv::data::config::userDataFolder());
    if (!QFileInfo::exists(data) && QDir().mkpath(data))
        QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// With --open the budget's screen opens at once: a picture of it is taken (--screenshot), or it
// opens for the operator. Without, the operator picks from the budget list.
int runHost(QApplication& qapp, HostWindow& host, const Arguments& args, const StderrPresenter& log)
{
    if (!args.open)
        return qapp.exec();
    host.selectBudget(*args.open);
    if (!args.screenshot.isEmpty()) {
        // A screen that reported an error (no server, no data) is not the screen: no picture.
        return takeScreenshot(host, *args.open, args.dialog, args.screenshot, [&log] { return log.errors > 0; });
    }
    QTimer::singleShot(0, &host, [&host, &args] {
        if (args.dialog)
            host.openDialog(*args.open);
        else
            host.openWindow(*args.open);
    });
    return qapp.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // Before the arguments: --help and the parser's errors come in the operator's language too.
    fw::installToolkitTranslations();
    Arguments args;
    QString error;
    if (!parseArguments(qapp.arguments(), args, error)) {
        // One line that names the mistake; --help says the rest.
        while (error.endsWith(QLatin1Char('.')) || error.endsWith(QLatin1Char('\n')))
            error.chop(1);
        return fail(error + QStringLiteral("; veja klv-host --help"), false, 2);
    }
    const bool interactive = !args.open && args.screenshot.isEmpty();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/klv/klv-host-256.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("klv-host"));

    if (!args.config.isEmpty())
        fw::setConfigPath(args.config);
    if (const int rc = announceStartupConfig(!args.config.isEmpty(), interactive); rc != 0)
        return rc;
    makeUserDataFolder();

    fw::TApplication app;
    fw::MessageBoxPresenter boxes;
    StderrPresenter log;
    app.setPresenter(args.screenshot.isEmpty() ? static_cast<fw::IMessagePresenter*>(&boxes) : &log);
    app.setLocalCacheHandler([](const QString& table) {
        std::fprintf(stderr, "klv-host: cache local atualizado: %s\n", qPrintable(table));
    });

    std::unique_ptr<LoadedModule> module;
    try {
        fw::dtmDBGeral().Open();
        module = std::make_unique<LoadedModule>(args.module);
    } catch (const std::exception& e) {
        // The database's refusal names the database, never a password.
        return fail(QString::fromUtf8(e.what()), interactive);
    }

    QMainWindow* mainWindow = app.MainForm();
    HostWindow host(*module, *mainWindow, *app.mdiArea(), args.options);
    try {
        host.reloadBudgets();
    } catch (const std::exception& e) {
        return fail(QStringLiteral("Não foi possível ler os orçamentos:\n%1").arg(QString::fromUtf8(e.what())),
                    interactive);
    }
    mainWindow->resize(1100, 720);
    mainWindow->show();
    const int rc = runHost(qapp, host, args, log);

    // The module's windows go before the module: their code lives in it.
    for (QWidget* form : app.forms())
        delete form;
    module.reset();
    return rc;
}
