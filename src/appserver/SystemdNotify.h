#pragma once
// Readiness for systemd (Type=notify): told once the server listens and its database answers.
// Outside systemd (no NOTIFY_SOCKET) nothing happens.

#include <string>

namespace klv::appserver::systemd {

// Sends READY=1 with a status line; false when not run by systemd or the message did not go.
bool notifyReady(const std::string& status);
// STOPPING=1: the service is draining before it exits.
bool notifyStopping();

}  // namespace klv::appserver::systemd
