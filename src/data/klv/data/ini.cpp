#include "klv/data/ini.h"

#include "klv/data/utf8.h"

#include <fstream>
#include <sstream>

namespace klv::data::ini {
namespace {

constexpr const char* blanks = " \t\r";

std::string_view trimmed(std::string_view s)
{
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

std::string where(const std::string& file, int line, const std::string& section)
{
    std::string s = file + ", linha " + std::to_string(line);
    if (!section.empty())
        s += ", seção [" + section + "]";
    return s;
}

// A value as QSettings reads it: quoted, or up to a ';' or '#' that follows a blank.
std::string valueOf(std::string_view raw)
{
    raw = trimmed(raw);
    if (!raw.empty() && raw.front() == '"') {
        const auto close = raw.find('"', 1);
        return std::string(raw.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    }
    for (std::size_t i = 1; i < raw.size(); ++i)
        if ((raw[i] == ';' || raw[i] == '#') && (raw[i - 1] == ' ' || raw[i - 1] == '\t'))
            return std::string(trimmed(raw.substr(0, i)));
    return std::string(raw);
}

}  // namespace

const Entry* Document::find(std::string_view section, std::string_view key) const
{
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->section == section && it->key == key)
            return &*it;
    return nullptr;
}

Document parse(std::string_view text, const std::string& file)
{
    Document doc;
    doc.file = file;
    std::string section;
    int number = 0;
    // A byte-order mark some editors write first.
    std::size_t start = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        const std::string_view raw =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        ++number;
        if (!utf8Valid(raw) || raw.find('\0') != std::string_view::npos)
            throw Error(where(file, number, section) +
                        ": o arquivo não é texto (UTF-8); não é um arquivo de configuração INI.");
        const std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            const std::string_view rest =
                close == std::string_view::npos ? std::string_view{} : trimmed(line.substr(close + 1));
            if (close == std::string_view::npos || close == 1 ||
                !(rest.empty() || rest.front() == ';' || rest.front() == '#'))
                throw Error(where(file, number, section) + ": seção mal escrita: \"" + std::string(line) +
                            "\" (esperado [nome])");
            section = std::string(trimmed(line.substr(1, close - 1)));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos)
            throw Error(where(file, number, section) +
                        ": linha sem '=' (esperado chave=valor, [seção] ou um comentário "
                        "começado por ;)");
        const std::string_view key = trimmed(line.substr(0, eq));
        if (key.empty())
            throw Error(where(file, number, section) + ": falta o nome antes do '='");
        doc.entries.push_back(
            Entry{section.empty() ? "General" : section, std::string(key), valueOf(line.substr(eq + 1)), number});
    }
    return doc;
}

Document read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error("não foi possível ler o arquivo de configuração " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

std::string located(const std::string& file, const Entry& entry, const std::string& what)
{
    return where(file, entry.line, entry.section) + ": " + what;
}

}  // namespace klv::data::ini
