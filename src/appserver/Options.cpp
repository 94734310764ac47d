/*
 * Builds the server's Options from three layers: the defaults in a fresh Options, then the INI
 * file, then the command line. One table, settings, drives the tunable values: the same row
 * registers the option, names the file key, checks and stores the value, and prints its usage
 * line. parseOptions runs the steps in order, and a later layer simply overwrites what an earlier
 * one stored. Mistakes found on the way are thrown as UsageError, and for a file value the message
 * is extended with its place in the file.
 */
#include "Options.h"

#include "ClientAddress.h"

#include "klv/data/config.h"
#include "klv/data/ini.h"

#include <boost/program_options.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

namespace klv::appserver {
namespace {

namespace po = boost::program_options;

// Text made only of blanks comes back empty; inner blanks stay, so " a b " gives "a b".
std::string trim(std::string s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Reads a whole decimal number and accepts it only from min to max, both included. `what` is the
// name the administrator sees in the message.
long number(const std::string& text, const std::string& what, long min, long max)
{
    char* end = nullptr;
    // strtol stops at the first character it cannot use, so "12x" leaves end at 'x' and is refused
    // below. A number too large for long comes back as LONG_MAX, which the range check refuses as
    // long as max is smaller.
    const long v = std::strtol(text.c_str(), &end, 10);
    // The test for empty text matters where min is 0: strtol reads "" as 0 with end at the
    // terminator, which would otherwise pass as port 0.
    if (text.empty() || *end != '\0' || v < min || v > max)
        throw UsageError(what + " inválido: " + text + " (de " + std::to_string(min) + " a " + std::to_string(max) +
                         ")");
    return v;
}

// Splits HOST:PORT into the two HTTP fields. Both halves are required: "localhost" has no colon
// and ":8080" has no host, so both are refused, and "localhost:" fails in number() on the empty
// port.
void listenOn(Options& o, const std::string& address)
{
    // The last colon is the separator, because an IPv6 host holds colons of its own: "[::1]:8080"
    // splits into "[::1]" and "8080".
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw UsageError("--listen espera HOST:PORTA, recebeu " + address);
    std::string host = address.substr(0, colon);
    // The brackets only delimit the address on the command line, so "[::1]" is stored as "::1". A
    // bare "[]" is too short to match and stays as written.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    o.http.host = host;
    o.http.port = static_cast<unsigned short>(number(address.substr(colon + 1), "porta", 0, 65535));
}

// One setting's place on the command line and in the file, its line in the usage, and how it
// is checked, stored and shown (the usage shows the default from a default Options).
struct Setting {
    const char* option;   // command line, without "--"
    const char* fileKey;  // section.key
    const char* help;     // after "--option VALUE" in the usage
    // `what` names the value in an error message: "--threads" when it came from the command line,
    // "threads" when it came from the file.
    void (*apply)(Options&, const std::string& value, const std::string& what);
    long (*shown)(const Options&);  // the value to show as the default, or nullptr: none
};

// number() with the result cast to the field's type. The bounds passed in must fit T, since the
// cast itself checks nothing.
template <class T> T checked(const std::string& v, const std::string& what, long min, long max)
{
    return static_cast<T>(number(v, what, min, max));
}

// A new row is enough to add a setting: fileKeys, applyFile, usage, readCommandLine and
// applyCommandLine all loop over this table. The order here is the order of the usage text. The
// help text must hold a space after the value's name, because usage() splits it there.
const Setting settings[] = {
    {"threads", "appserver.threads", "N       threads de E/S",
     [](Options& o, const std::string& v, const std::string& w) { o.http.threads = checked<int>(v, w, 1, 256); },
     [](const Options& o) -> long { return o.http.threads; }},
    {"body-limit", "appserver.body_limit", "BYTES  tamanho máximo do corpo de uma requisição",
     [](Options& o, const std::string& v, const std::string& w) {
         // From 1024 to 1073741824 bytes (1 GiB).
         o.http.bodyLimit = checked<std::size_t>(v, w, 1024, 1L << 30);
     },
     [](const Options& o) -> long { return static_cast<long>(o.http.bodyLimit); }},
    {"max-connections", "appserver.max_connections", "N  conexões abertas ao mesmo tempo",
     [](Options& o, const std::string& v, const std::string& w) {
         o.http.maxConnections = checked<std::size_t>(v, w, 1, 1L << 20);
     },
     [](const Options& o) -> long { return static_cast<long>(o.http.maxConnections); }},
    {"body-bytes-in-flight", "appserver.body_bytes_in_flight", "BYTES  corpos recebidos ao mesmo tempo",
     [](Options& o, const std::string& v, const std::string& w) {
         // The upper bound is 17179869184 bytes (16 GiB), above what body-limit allows for a
         // single body.
         o.http.bodyBytesInFlight = checked<std::size_t>(v, w, 1024, 1L << 34);
     },
     [](const Options& o) -> long { return static_cast<long>(o.http.bodyBytesInFlight); }},
    {"body-bytes-per-client", "appserver.body_bytes_per_client",
     "BYTES  corpos recebidos ao mesmo tempo de um mesmo endereço",
     [](Options& o, const std::string& v, const std::string& w) {
         o.http.bodyBytesPerClient = checked<std::size_t>(v, w, 1024, 1L << 34);
     },
     [](const Options& o) -> long { return static_cast<long>(o.http.bodyBytesPerClient); }},
    {"min-body-rate", "appserver.min_body_rate",
     "BYTES/S  ritmo mínimo de um corpo (após 5 s); abaixo dele a conexão é fechada",
     [](Options& o, const std::string& v, const std::string& w) {
         o.http.minBodyRate = checked<std::size_t>(v, w, 1, 1L << 30);
     },
     [](const Options& o) -> long { return static_cast<long>(o.http.minBodyRate); }},
    {"idle-timeout-s", "appserver.idle_timeout_s", "S  espera máxima de uma conexão pela próxima requisição",
     [](Options& o, const std::string& v, const std::string& w) {
         o.http.idleTimeout = std::chrono::seconds(number(v, w, 1, 3600));
     },
     [](const Options& o) -> long { return static_cast<long>(o.http.idleTimeout.count()); }},
    {"drain-timeout-s", "appserver.drain_timeout_s", "S  no SIGTERM, prazo para responder as chamadas já recebidas",
     [](Options& o, const std::string& v, const std::string& w) {
         o.http.drainTimeout = std::chrono::seconds(number(v, w, 1, 3600));
     },
     [](const Options& o) -> long { return static_cast<long>(o.http.drainTimeout.count()); }},
    {"db-connections", "database.connections", "N  conexões ao banco, cada uma com sua thread",
     [](Options& o, const std::string& v, const std::string& w) {
         o.database.connections = checked<std::size_t>(v, w, 1, 1024);
     },
     [](const Options& o) -> long { return static_cast<long>(o.database.connections); }},
    {"lock-timeout-ms", "database.lock_timeout_ms", "MS  espera máxima por um registro bloqueado",
     [](Options& o, const std::string& v, const std::string& w) {
         // 3600000 ms is one hour, the same ceiling as the timeouts given in seconds.
         o.database.lockTimeout = std::chrono::milliseconds(number(v, w, 1, 3600000));
     },
     [](const Options& o) -> long { return static_cast<long>(o.database.lockTimeout.count()); }},
    {"queue-allowance-ms", "database.queue_allowance_ms",
     "MS  espera máxima de uma chamada por uma conexão livre; depois, \"servidor ocupado\"",
     [](Options& o, const std::string& v, const std::string& w) {
         o.database.queueAllowance = std::chrono::milliseconds(number(v, w, 1, 3600000));
     },
     [](const Options& o) -> long { return static_cast<long>(o.database.queueAllowance.count()); }},
    {"statement-timeout-ms", "database.statement_timeout_ms", "MS  duração máxima de um comando no PostgreSQL",
     [](Options& o, const std::string& v, const std::string& w) {
         o.database.statementTimeout = std::chrono::milliseconds(number(v, w, 1, 3600000));
     },
     [](const Options& o) -> long { return static_cast<long>(o.database.statementTimeout.count()); }},
    {"trusted-proxies", "appserver.trusted_proxies",
     "ENDEREÇOS  proxies (nginx) cujo X-Forwarded-For vale como o endereço do desktop, separados por vírgula",
     [](Options& o, const std::string& v, const std::string& w) {
         // The list is replaced, not extended: this runs once for the file and again for the
         // command line, and proxies named by the latter must not be added to the file's.
         o.trustedProxies.clear();
         std::size_t start = 0;
         while (start <= v.size()) {
             // find gives npos when no comma is left; min turns that into the end of the text, so
             // the last piece needs no case of its own.
             const auto comma = std::min(v.find(',', start), v.size());
             const std::string address = trim(v.substr(start, comma - start));
             if (!isIpAddress(address))
                 throw UsageError(w + " espera endereços IP separados por vírgula; \"" + address + "\" não é um");
             o.trustedProxies.push_back(address);
             start = comma + 1;
         }
     },
     nullptr},
    {"tls-certificate", "tls.certificate", "ARQUIVO  certificado PEM: a porta passa a falar somente TLS (1.2 e 1.3)",
     [](Options& o, const std::string& v, const std::string&) { o.tlsCertificate = v; }, nullptr},
    {"tls-key", "tls.private_key", "ARQUIVO  chave privada PEM do certificado (os dois são lidos de novo com SIGHUP)",
     [](Options& o, const std::string& v, const std::string&) { o.tlsKey = v; }, nullptr},
};

// The keys of the file this server reads (section.key); other keys and sections (the desktop's)
// may share the file.
std::vector<std::string> fileKeys()
{
    // These keys have no row in the settings table because applyFile treats each in its own way;
    // the rest come from the table.
    std::vector<std::string> keys{"appserver.host", "appserver.port", "database.driver", "database.path",
                                  "database.url"};
    for (const Setting& setting : settings)
        keys.emplace_back(setting.fileKey);
    return keys;
}

// The file's values, each with where it stands in the file for the messages.
class IniValues {
public:
    // Reads the file and keeps only the known keys that have a value. A key written with nothing
    // after it counts as absent, so the default stays.
    explicit IniValues(const std::string& path)
    {
        try {
            doc_ = data::ini::read(path);
        } catch (const data::ini::Error& e) {
            // Rethrown as UsageError so that callers have a single type to catch for any mistake
            // in the configuration.
            throw UsageError(e.what());
        }
        const std::vector<std::string> keys = fileKeys();
        for (const std::string& key : keys) {
            const auto dot = key.find('.');
            // The key is split at its first dot: "appserver.body_limit" is looked up as section
            // "appserver", key "body_limit".
            if (const data::ini::Entry* e = doc_.find(key.substr(0, dot), key.substr(dot + 1)); e && !e->value.empty())
                entries_.emplace(key, e);
        }
    }

    // Runs use(value) on the key's value when the file has one; a mistake it finds names the
    // file, the line and the section.
    template <class Use> bool with(const std::string& key, Use&& use) const
    {
        // Returns false without calling `use` when the key is absent or empty; applyFile relies on
        // this to notice a missing url.
        const auto it = entries_.find(key);
        if (it == entries_.end())
            return false;
        try {
            use(it->second->value);
        } catch (const UsageError& e) {
            // The checks know only the value and its name; the position is added here, so that the
            // same apply functions serve the command line, where there is no line to cite.
            throw UsageError(data::ini::located(doc_.file, *it->second, e.what()));
        }
        return true;
    }

private:
    data::ini::Document doc_;
    // The entries are pointers obtained from doc_, so doc_ must stay beside them and unchanged
    // once the constructor is done.
    std::map<std::string, const data::ini::Entry*> entries_;
};

// Stores the file's values over the defaults. Keys absent from the file leave their fields alone.
void applyFile(Options& o, const IniValues& ini)
{
    ini.with("appserver.host", [&](const std::string& v) { o.http.host = v; });
    ini.with("appserver.port",
             [&](const std::string& v) { o.http.port = static_cast<unsigned short>(number(v, "port", 0, 65535)); });
    for (const Setting& s : settings)
        ini.with(s.fileKey, [&](const std::string& v) {
            // Messages use the key without its section, since the location already names that:
            // "appserver.threads" becomes "threads".
            s.apply(o, v, std::string(s.fileKey).substr(std::string(s.fileKey).find('.') + 1));
        });
    // The driver decides which address key counts: path for sqlite, url for PostgreSQL. The other
    // may stay in the file and is ignored. Without a driver key, sqlite is assumed.
    std::string driver = "sqlite";
    ini.with("database.driver", [&](const std::string& v) {
        if (v != "sqlite" && v != "postgresql" && v != "postgres")
            throw UsageError("driver desconhecido: " + v + " (use sqlite ou postgresql)");
        driver = v;
    });
    if (driver == "sqlite") {
        ini.with("database.path", [&](const std::string& v) { o.db = "sqlite:" + v; });
    } else if (!ini.with("database.url", [&](const std::string& v) { o.db = v; })) {
        // Goes through with() just to throw, so that the message points at the driver line. That
        // key is sure to be present here, because only its value can have changed `driver` from
        // "sqlite".
        ini.with("database.driver", [](const std::string&) { throw UsageError("driver=postgresql sem url"); });
    }
}

}  // namespace

std::string usage()
{
    // A default-constructed Options supplies the values shown, so the text follows a changed
    // default by itself.
    const Options defaults;
    std::string text =
        "uso: klv-appserver [serve|migrate|seed-demo|set-param IDETAPENDCLIINF VALOR] [opções]\n"
        "     klv-appserver operator add NOME --role operador|leitura | operator list | operator revoke NOME\n"
        "     klv-appserver audit [--budget FILIAL,ORCAMENTO,SEQ] [--client CDCLIENTE] [--operator NOME]\n"
        "                         [--since DATA] [--json]\n"
        "     klv-appserver audit-purge --before DATA   (DATA: AAAA-MM-DD ou \"AAAA-MM-DD HH:MM:SS\", UTC)\n"
        "     klv-appserver client-data CDCLIENTE [--json]\n"
        "  --db sqlite:CAMINHO | postgresql://USUARIO@HOST:PORTA/BANCO\n"
        "  --listen HOST:PORTA              (padrão " +
        defaults.http.host + ":" + std::to_string(defaults.http.port) +
        "; porta 0 escolhe uma livre)\n"
        "  --config ARQUIVO                 (senão $KLV_CONFIG, senão ~/.config/klv/klv.ini)\n";
    for (const Setting& s : settings) {
        // "VALUE  what it is": the value's name beside the option, the text in a column.
        const std::string help = s.help;
        // "N       threads de E/S" splits into "N", shown beside the option, and the rest, whose
        // leading blanks trim() removes.
        const auto gap = help.find(' ');
        std::string left = std::string("  --") + s.option + " " + help.substr(0, gap);
        // Pads to 35 bytes, so "  --threads N" (13) gets 22 spaces. An option that is already 35
        // or longer still gets one space before its text.
        left.resize(std::max<std::size_t>(left.size() + 1, 35), ' ');
        text += left + trim(help.substr(gap)) + " (" +
                (s.shown ? "padrão " + std::to_string(s.shown(defaults)) + "; " : std::string()) +
                "no arquivo: " + s.fileKey + ")\n";
    }
    return text + "  --insecure-network               aceita escutar fora do loopback sem TLS e sem operadores\n"
                  "  --quiet                          sem uma linha de log por requisição\n";
}

namespace {

// The command line as Boost reads it, its mistakes told in the administrator's words.
po::variables_map readCommandLine(int argc, char** argv)
{
    // The bool_switch options default to false and are thus present in the map even when not
    // given, which lets takeCommand read them without a count() test. The others exist only when
    // given.
    po::options_description known;
    known.add_options()("db", po::value<std::string>())("listen", po::value<std::string>())(
        "config", po::value<std::string>())("quiet", po::bool_switch())("insecure-network", po::bool_switch())(
        "help,h", po::bool_switch())("version", po::bool_switch())("command", po::value<std::vector<std::string>>())(
        "role", po::value<std::string>())("budget", po::value<std::string>())("client", po::value<std::string>())(
        "operator", po::value<std::string>())("since", po::value<std::string>())("before", po::value<std::string>())(
        "json", po::bool_switch());
    // Registered as plain strings, so that the range checks and their messages come from the row's
    // apply, as they do for the file.
    for (const Setting& s : settings)
        known.add_options()(s.option, po::value<std::string>());
    po::positional_options_description positional;
    // -1 lets "command" take any number of positional words: the command itself and its arguments.
    positional.add("command", -1);
    po::variables_map cli;
    try {
        // The handlers below go from specific to general; po::error is the base of the others and
        // would hide them if it came first.
        po::store(po::command_line_parser(argc, argv).options(known).positional(positional).run(), cli);
    } catch (const po::unknown_option& e) {
        throw UsageError("opção desconhecida: " + e.get_option_name());
    } catch (const po::invalid_command_line_syntax& e) {
        if (e.kind() == po::invalid_syntax::missing_parameter)
            throw UsageError("falta o valor de " + e.get_option_name());
        throw UsageError("opção mal escrita: " + e.get_option_name());
    } catch (const po::multiple_occurrences& e) {
        throw UsageError("opção repetida: " + e.get_option_name());
    } catch (const po::error& e) {
        throw UsageError(std::string("linha de comando inválida: ") + e.what());
    }
    return cli;
}

// An option not given and one given as empty text look the same to the caller.
std::string textOf(const po::variables_map& cli, const char* name)
{
    return cli.count(name) ? cli[name].as<std::string>() : std::string();
}

// The command, its words, and the switches and administrator's options that come only from the
// command line.
void takeCommand(Options& o, const po::variables_map& cli)
{
    o.logRequests = !cli["quiet"].as<bool>();
    o.insecureNetwork = cli["insecure-network"].as<bool>();
    o.help = cli["help"].as<bool>();
    o.version = cli["version"].as<bool>();
    // Without any word the command stays at its default, "serve". For "operator add ANA", the
    // command is "operator" and the arguments are "add" and "ANA".
    if (cli.count("command")) {
        const auto& words = cli["command"].as<std::vector<std::string>>();
        o.command = words.front();
        o.commandArgs.assign(words.begin() + 1, words.end());
    }
    static const std::set<std::string> commands = {"serve",    "migrate", "seed-demo",   "set-param",
                                                   "operator", "audit",   "audit-purge", "client-data"};
    if (!commands.count(o.command))
        throw UsageError("comando desconhecido: " + o.command);
    // Only these three commands take words after their name; a stray word elsewhere is refused
    // rather than ignored.
    if (o.command != "set-param" && o.command != "operator" && o.command != "client-data" && !o.commandArgs.empty())
        throw UsageError("argumento a mais: " + o.commandArgs.front());
    o.admin.role = textOf(cli, "role");
    o.admin.budget = textOf(cli, "budget");
    o.admin.client = textOf(cli, "client");
    o.admin.operatorName = textOf(cli, "operator");
    o.admin.since = textOf(cli, "since");
    o.admin.before = textOf(cli, "before");
    o.admin.json = cli["json"].as<bool>();
}

// A file named by --config or $KLV_CONFIG must be there; the user's default one is read when it
// exists.
void readConfigFile(Options& o, const po::variables_map& cli)
{
    const std::string named = textOf(cli, "config");
    std::string path = data::config::configFilePath(named);
    const char* env = std::getenv("KLV_CONFIG");
    // Only the default file may be missing without complaint. A path from --config or a non-empty
    // $KLV_CONFIG skips the exists() test and goes on to be read; an empty $KLV_CONFIG counts as
    // unset.
    if (path.empty() || (named.empty() && !(env && *env) && !std::filesystem::exists(path)))
        return;
    applyFile(o, IniValues(path));
    // Set only once the file was read and its values accepted.
    o.configFile = path;
}

// The settings given on the command line, over the file's.
void applyCommandLine(Options& o, const po::variables_map& cli)
{
    if (cli.count("db"))
        o.db = cli["db"].as<std::string>();
    if (cli.count("listen"))
        listenOn(o, cli["listen"].as<std::string>());
    // Must run after readConfigFile, since apply overwrites the field whatever its source. Options
    // not given are skipped, which keeps the file's value.
    for (const Setting& s : settings)
        if (cli.count(s.option))
            s.apply(o, cli[s.option].as<std::string>(), std::string("--") + s.option);
}

}  // namespace

Options parseOptions(int argc, char** argv)
{
    const po::variables_map cli = readCommandLine(argc, argv);
    Options o;
    // Comes before the file is read, so an unknown command is reported without opening it.
    takeCommand(o, cli);
    // The file first, then the command line over it.
    readConfigFile(o, cli);
    applyCommandLine(o, cli);
    // Checked once both sources are in: the certificate may come from the file and the key from
    // the command line. Only one of the two being set is an error.
    if (o.tlsCertificate.empty() != o.tlsKey.empty())
        throw UsageError("TLS pede os dois: [tls] certificate= e private_key= (ou --tls-certificate e --tls-key)");
    // The default path is worked out last, when neither the file nor --db gave an address.
    if (o.db.empty())
        o.db = "sqlite:" + data::config::defaultDatabasePath();
    return o;
}

}  // namespace klv::appserver
