#pragma once
// The technical cause a failed call carries for whoever supports the operator (error.data.detail).

#include "klv/data/rpc.h"

#include <boost/json.hpp>

#include <string>

inline std::string detailOf(const klv::data::rpc::Reply& r)
{
    if (const boost::json::object* o = r.error.data.if_object())
        if (const boost::json::value* d = o->if_contains("detail"); d && d->is_string())
            return std::string(d->get_string());
    return {};
}
