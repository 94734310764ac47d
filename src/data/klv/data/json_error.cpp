#include "klv/data/json_error.h"

#include <boost/json/error.hpp>

namespace klv::data {

namespace json = boost::json;

std::string jsonErrorText(const boost::system::error_code& ec)
{
    if (ec.category() != json::make_error_code(json::error::syntax).category())
        return "erro de leitura";
    switch (static_cast<json::error>(ec.value())) {
    case json::error::syntax: return "sintaxe inválida";
    case json::error::extra_data: return "texto depois do fim do valor";
    case json::error::incomplete: return "texto interrompido antes do fim";
    case json::error::exponent_overflow: return "expoente grande demais";
    case json::error::too_deep: return "aninhamento profundo demais";
    case json::error::illegal_leading_surrogate:
    case json::error::illegal_trailing_surrogate: return "escape \\u com par UTF-16 inválido";
    case json::error::expected_hex_digit: return "escape \\u sem os quatro dígitos hexadecimais";
    case json::error::object_too_large: return "objeto grande demais";
    case json::error::array_too_large: return "lista grande demais";
    case json::error::key_too_large: return "nome de chave grande demais";
    case json::error::string_too_large: return "texto grande demais";
    default: return "erro de leitura";
    }
}

}  // namespace klv::data
