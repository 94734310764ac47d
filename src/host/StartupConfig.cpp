/*
 * Checks the configuration before the host opens and tells the operator the outcome.
 * checkStartupConfig() sorts it into nothing to say, running on defaults, or refused;
 * announceStartupConfig() prints that notice, may show it in a box, and reduces it to an exit
 * code. A path from the command line must already be set, and the QApplication must exist when a
 * box is wanted.
 */
#include "StartupConfig.h"

#include "klv/data/config.h"
#include "services/Config.h"

#include <QMessageBox>
#include <QStringList>

#include <cstdio>

namespace klv::host {

namespace fw = klv::framework;

ConfigNotice checkStartupConfig(bool fromCommandLine)
{
    const fw::ConfigLookup lookup = fw::lookUpConfig();
    // Only a file named explicitly is refused for being absent; with none named, the next test
    // falls back to the defaults.
    if (lookup.named && !lookup.found)
        return {ConfigNotice::Kind::Refused,
                QStringLiteral("arquivo de configuração não encontrado: %1 (dado por %2)")
                    .arg(lookup.path, fromCommandLine ? QStringLiteral("--config") : QStringLiteral("$KLV_CONFIG")),
                fromCommandLine ? 2 : 1};
    if (!lookup.found)
        return {ConfigNotice::Kind::Defaults,
                QStringLiteral("Nenhum arquivo de configuração encontrado (procurado em %1). Seguindo com os padrões: "
                               "servidor de aplicação em %2:%3, banco SQLite %4.")
                    .arg(lookup.searched.join(QStringLiteral(" e ")), QString::fromLatin1(fw::DefaultAppServerHost))
                    .arg(fw::DefaultAppServerPort)
                    .arg(QString::fromStdString(klv::data::config::defaultDatabasePath())),
                0};
    // Just EConfigError becomes a refusal; other exceptions pass to the caller.
    try {
        fw::checkConfigFile();
        // Its values too, before the operator starts working rather than at the first call.
        (void)fw::WebPort();
        (void)fw::DatabaseSettings::read();
    } catch (const fw::EConfigError& e) {
        return {ConfigNotice::Kind::Refused, QString::fromUtf8(e.what()), 1};
    }
    // A default ConfigNotice has Kind::None, which the announcer treats as silence.
    return {};
}

int announceStartupConfig(bool fromCommandLine, bool onScreen)
{
    const ConfigNotice notice = checkStartupConfig(fromCommandLine);
    if (notice.kind == ConfigNotice::Kind::None)
        return 0;
    std::fprintf(stderr, "klv-host: %s\n", qPrintable(notice.text));
    const bool refused = notice.kind == ConfigNotice::Kind::Refused;
    if (onScreen) {
        if (refused)
            QMessageBox::critical(nullptr, QStringLiteral("KLV"), notice.text);
        else
            QMessageBox::information(nullptr, QStringLiteral("KLV"), notice.text);
    }
    // Defaults also yields 0, so startup continues after its notice.
    return refused ? notice.exitCode : 0;
}

}  // namespace klv::host
