#pragma once
// The screen's everyday submission, for the administrator's tests: budget 0000012345's address
// record loaded, its address line changed and sent back as the confirmation sends it.

#include "support/AppServerProcess.h"

#include "klv/data/rpc.h"

#include <boost/json.hpp>

#include <string>

namespace klv::admintest {

namespace json = boost::json;

inline json::array budgetKeys()
{
    return json::array{"0001", "0000012345", "01"};
}

// The change packet of the address record with its address line changed.
inline json::value addressChange(const json::value& loaded, const std::string& line)
{
    const json::array& fields = loaded.at("fields").as_array();
    const json::array& old = loaded.at("rows").as_array().at(0).as_array();
    json::array now = old;
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("name") == "DSENDECLIORE")
            now[i] = json::string(line);
    return json::object{{"fields", fields},
                        {"changes", json::array{json::object{{"op", "update"}, {"old", old}, {"new", now}}}}};
}

inline std::string addressLine(const klv::data::rpc::Reply& load)
{
    const json::value& packet = load.value.as_array().at(0);
    const json::array& fields = packet.at("fields").as_array();
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].at("name") == "DSENDECLIORE")
            return std::string(packet.at("rows").as_array().at(0).as_array().at(i).as_string());
    return {};
}

}  // namespace klv::admintest
