/*
 * Keeps an optional deadline per thread, which nested CallDeadline objects replace and then
 * restore, last one first.
 */
#include "storage/CallDeadline.h"

#include <algorithm>

namespace klv::appserver {
namespace {
thread_local std::optional<SteadyClock::time_point> deadline;
}

CallDeadline::CallDeadline(SteadyClock::time_point at) : before_(deadline)
{
    deadline = at;
}

CallDeadline::~CallDeadline()
{
    deadline = before_;
}

std::optional<SteadyClock::time_point> CallDeadline::current()
{
    return deadline;
}

SteadyClock::time_point CallDeadline::within(SteadyClock::duration limit)
{
    const auto own = SteadyClock::now() + limit;
    // With a limit of 5 s and 2 s left, the result is 2 s from now.
    return deadline ? std::min(own, *deadline) : own;
}

}  // namespace klv::appserver
