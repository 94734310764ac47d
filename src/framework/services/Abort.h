#pragma once
// The two exceptions the framework speaks.

#include "klvframework_export.h"

#include <exception>
#include <stdexcept>

namespace klv::framework {

// An operation abandoned on purpose (after its message was shown). The framework's event
// dispatch swallows it silently; callers' protected blocks may react and let it go on.
class KLVFRAMEWORK_EXPORT EAbort : public std::exception {
public:
    const char* what() const noexcept override;
};

// A failure of a record set, a query or the database, with a message for the operator.
class KLVFRAMEWORK_EXPORT EDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace klv::framework
