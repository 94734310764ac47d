#include "Options.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace klv::appserver {
namespace {

using Ini = std::map<std::string, std::string>;  // "section/key" -> value

std::string trim(std::string s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The subset of the INI format QSettings writes: [section], key=value, ';' or '#' comments
// (also after a value, when preceded by a blank), optional double quotes around a value.
Ini readIni(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        throw std::invalid_argument("não foi possível ler o arquivo de configuração " + path);
    Ini ini;
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (!value.empty() && value.front() == '"') {
            const auto close = value.find('"', 1);
            value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        } else {
            for (std::size_t i = 1; i < value.size(); ++i)
                if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) {
                    value = trim(value.substr(0, i));
                    break;
                }
        }
        ini[section + "/" + key] = value;
    }
    return ini;
}

std::string home()
{
    const char* h = std::getenv("HOME");
    return h ? h : ".";
}

std::string defaultConfigPath()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    return (xdg && *xdg ? std::string(xdg) : home() + "/.config") + "/klv/klv.ini";
}

std::string defaultDatabase()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    return "sqlite:" + (xdg && *xdg ? std::string(xdg) : home() + "/.local/share") + "/klv/klv.db";
}

int number(const std::string& text, const std::string& what, long min, long max)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < min || v > max)
        throw std::invalid_argument(what + " inválido: " + text);
    return static_cast<int>(v);
}

void listenOn(Options& o, const std::string& address)
{
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::invalid_argument("--listen espera HOST:PORTA, recebeu " + address);
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    o.host = host;
    o.port = static_cast<unsigned short>(number(address.substr(colon + 1), "porta", 0, 65535));
}

}  // namespace

std::string usage()
{
    return "uso: klv-appserver [serve|migrate|seed-demo|set-param IDETAPENDCLIINF VALOR] [opções]\n"
           "  --db sqlite:CAMINHO | postgresql://USUARIO@HOST:PORTA/BANCO\n"
           "  --listen HOST:PORTA    (padrão 127.0.0.1:8765; porta 0 escolhe uma livre)\n"
           "  --config ARQUIVO       (senão $KLV_CONFIG, senão ~/.config/klv/klv.ini)\n"
           "  --threads N            (padrão 4)\n"
           "  --body-limit BYTES     (padrão 16777216)\n"
           "  --max-connections N    conexões abertas ao mesmo tempo (padrão 512)\n"
           "  --body-bytes-in-flight BYTES  corpos recebidos ao mesmo tempo (padrão 33554432)\n"
           "  --db-connections N     conexões ao banco, cada uma com sua thread (padrão 8)\n"
           "  --lock-timeout-ms MS   espera máxima por um registro bloqueado (padrão 5000)\n"
           "  --statement-timeout-ms MS  duração máxima de um comando no PostgreSQL (padrão 15000)\n"
           "  --quiet                sem uma linha de log por requisição\n";
}

Options parseOptions(int argc, char** argv)
{
    Options o;
    std::optional<std::string> db, listen, config, threads, bodyLimit, maxConnections, inFlight, dbConnections,
        lockTimeout, statementTimeout;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) {
            if (i + 1 >= argc)
                throw std::invalid_argument(std::string(name) + " espera um valor");
            return std::string(argv[++i]);
        };
        auto inlineValue = [&](const std::string& name, std::optional<std::string>& target) {
            if (a == name) {
                target = value(name.c_str());
                return true;
            }
            if (a.rfind(name + "=", 0) == 0) {
                target = a.substr(name.size() + 1);
                return true;
            }
            return false;
        };
        if (inlineValue("--db", db) || inlineValue("--listen", listen) || inlineValue("--config", config)
            || inlineValue("--threads", threads) || inlineValue("--body-limit", bodyLimit)
            || inlineValue("--max-connections", maxConnections) || inlineValue("--body-bytes-in-flight", inFlight)
            || inlineValue("--db-connections", dbConnections) || inlineValue("--lock-timeout-ms", lockTimeout)
            || inlineValue("--statement-timeout-ms", statementTimeout))
            continue;
        if (a == "--quiet")
            o.logRequests = false;
        else if (a == "-h" || a == "--help")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else if (!a.empty() && a[0] == '-' && a != "-")
            throw std::invalid_argument("opção desconhecida: " + a);
        else
            positional.push_back(a);
    }
    if (!positional.empty()) {
        o.command = positional[0];
        o.commandArgs.assign(positional.begin() + 1, positional.end());
    }
    if (o.command != "serve" && o.command != "migrate" && o.command != "seed-demo" && o.command != "set-param")
        throw std::invalid_argument("comando desconhecido: " + o.command);

    // The file first, then the command line over it.
    std::string path;
    if (config) {
        path = *config;
    } else if (const char* env = std::getenv("KLV_CONFIG"); env && *env) {
        path = env;
    } else if (std::filesystem::exists(defaultConfigPath())) {
        path = defaultConfigPath();
    }
    if (!path.empty()) {
        const Ini ini = readIni(path);
        o.configFile = path;
        auto get = [&](const char* key) -> std::optional<std::string> {
            auto it = ini.find(key);
            if (it == ini.end() || it->second.empty())
                return std::nullopt;
            return it->second;
        };
        if (auto h = get("appserver/host"))
            o.host = *h;
        if (auto p = get("appserver/port"))
            o.port = static_cast<unsigned short>(number(*p, "porta", 0, 65535));
        if (auto t = get("appserver/threads"))
            o.threads = number(*t, "threads", 1, 256);
        if (auto b = get("appserver/body_limit"))
            o.bodyLimit = static_cast<std::size_t>(number(*b, "body_limit", 1024, 1 << 30));
        if (auto v = get("appserver/max_connections"))
            o.maxConnections = static_cast<std::size_t>(number(*v, "max_connections", 1, 1 << 20));
        if (auto v = get("appserver/body_bytes_in_flight"))
            o.bodyBytesInFlight = static_cast<std::size_t>(number(*v, "body_bytes_in_flight", 1024, 1 << 30));
        if (auto v = get("database/connections"))
            o.dbConnections = number(*v, "connections", 1, 1024);
        if (auto v = get("database/lock_timeout_ms"))
            o.lockTimeoutMs = number(*v, "lock_timeout_ms", 1, 3600000);
        if (auto v = get("database/statement_timeout_ms"))
            o.statementTimeoutMs = number(*v, "statement_timeout_ms", 1, 3600000);
        const std::string driver = get("database/driver").value_or("sqlite");
        if (driver == "postgresql" || driver == "postgres") {
            if (auto url = get("database/url"))
                o.db = *url;
            else
                throw std::invalid_argument("[database] driver=postgresql sem url");
        } else if (driver == "sqlite") {
            if (auto p = get("database/path"))
                o.db = "sqlite:" + *p;
        } else {
            throw std::invalid_argument("[database] driver desconhecido: " + driver);
        }
    }
    if (db)
        o.db = *db;
    if (listen)
        listenOn(o, *listen);
    if (threads)
        o.threads = number(*threads, "--threads", 1, 256);
    if (bodyLimit)
        o.bodyLimit = static_cast<std::size_t>(number(*bodyLimit, "--body-limit", 1024, 1 << 30));
    if (maxConnections)
        o.maxConnections = static_cast<std::size_t>(number(*maxConnections, "--max-connections", 1, 1 << 20));
    if (inFlight)
        o.bodyBytesInFlight = static_cast<std::size_t>(number(*inFlight, "--body-bytes-in-flight", 1024, 1 << 30));
    if (dbConnections)
        o.dbConnections = number(*dbConnections, "--db-connections", 1, 1024);
    if (lockTimeout)
        o.lockTimeoutMs = number(*lockTimeout, "--lock-timeout-ms", 1, 3600000);
    if (statementTimeout)
        o.statementTimeoutMs = number(*statementTimeout, "--statement-timeout-ms", 1, 3600000);
    if (o.db.empty())
        o.db = defaultDatabase();
    return o;
}

}  // namespace klv::appserver
