#pragma once
// The product's INI files, read one way by the desktop and the application server alike:
//
//   ; a comment (also # at the start of a line)
//   [section]
//   key=value            ; the value ends at a ';' or '#' after a blank
//   key="a value"        ; quotes keep blanks, ';' and '#'
//
// A key before any section belongs to [General] (as QSettings has it). Anything else is refused
// with the file, the line and the section, in Portuguese: a line without '=', a section not
// closed, an empty key, text that is not UTF-8 (a binary file).

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace klv::data::ini {

// A file that cannot be read, or is not INI text; what() names the file and, for text that is
// not INI, the line and the section.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Entry {
    std::string section;
    std::string key;
    std::string value;
    int line = 0;
};

struct Document {
    std::string file;
    std::vector<Entry> entries;

    // The entry of section/key (the last one when the file repeats it), or nullptr.
    [[nodiscard]] const Entry* find(std::string_view section, std::string_view key) const;
};

// The text of file `file` (used in messages only). Throws Error.
[[nodiscard]] Document parse(std::string_view text, const std::string& file);
// The file at `path`. Throws Error when it cannot be read or is not INI.
[[nodiscard]] Document read(const std::string& path);

// "FILE, linha N, seção [SECTION]: WHAT": where a value in a file went wrong, for messages.
[[nodiscard]] std::string located(const std::string& file, const Entry& entry, const std::string& what);

}  // namespace klv::data::ini
