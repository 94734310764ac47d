/*
 * Reports the service's state and status text to systemd, one sd_notify message per call.
 */
#include "SystemdNotify.h"

#include <systemd/sd-daemon.h>

namespace klv::appserver::systemd {

bool notifyStopping()
{
    return sd_notify(0, "STOPPING=1\nSTATUS=encerrando: terminando as chamadas já recebidas") > 0;
}

bool notifyReady(const std::string& status)
{
    const std::string message = "READY=1\nSTATUS=" + status;
    // The 0 leaves NOTIFY_SOCKET in the environment, so a later notifyStopping can still send.
    return sd_notify(0, message.c_str()) > 0;
}

}  // namespace klv::appserver::systemd
