#pragma once
// What went wrong in a JSON text, told in Portuguese: the parser's own descriptions are English
// and reach operators and administrators inside our error messages.

#include <boost/system/error_code.hpp>

#include <string>

namespace klv::data {

// A short lower-case description of a JSON reading error, to follow "JSON inválido: ".
std::string jsonErrorText(const boost::system::error_code& ec);

}  // namespace klv::data
