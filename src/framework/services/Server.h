#pragma once
// Judging the application server's replies.

#include "klvframework_export.h"

#include "klv/data/rpc.h"

#include <boost/json/value.hpp>

#include <QString>

namespace klv::framework {

// Returns the payload ("value") of a successful reply. A failed reply is shown to the operator
// as an error (its message; for a call that never got an answer, the technical detail on a line
// below) and then, with abortOnFailure true, abandons the operation by throwing EAbort; with
// false the error is shown and a null value is returned. reserved has no meaning here: callers
// pass 0.
KLVFRAMEWORK_EXPORT boost::json::value CheckResultServ(const klv::data::rpc::Reply& reply, bool abortOnFailure,
                                                       int reserved);
// The same for a reply the caller is done with: its payload is moved out, not copied (a large
// packet is the bulk of it).
KLVFRAMEWORK_EXPORT boost::json::value CheckResultServ(klv::data::rpc::Reply&& reply, bool abortOnFailure,
                                                       int reserved);

// The text shown for a failed reply.
[[nodiscard]] KLVFRAMEWORK_EXPORT QString replyFailureText(const klv::data::rpc::Reply& reply);

}  // namespace klv::framework
