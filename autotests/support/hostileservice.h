#ifndef TERN5_HOSTILESERVICE_H
#define TERN5_HOSTILESERVICE_H

// The hostile test service (remote/hostile_service.py, whose path the test is built with as
// HOSTILE_SERVICE): a remote runner that answers with what it should not, on the names it is given.
//
//     std::vector<std::unique_ptr<ServiceProcess>> m_services;   // ended in cleanup()
//     ServiceProcess *service = startHostile(m_services, { name, QStringLiteral("--good"), other });

#include "serviceprocess.h"

#include <memory>
#include <vector>

#ifndef HOSTILE_SERVICE
#error "the test needs HOSTILE_SERVICE, the path of remote/hostile_service.py"
#endif

// Starts the service with @p arguments as a new entry of @p services, which ends it when the entry
// goes; the entry once the service owns every name it was given, null when it does not.
inline ServiceProcess *startHostile(
    std::vector<std::unique_ptr<ServiceProcess>> &services, const QStringList &arguments)
{
    services.push_back(std::make_unique<ServiceProcess>());
    ServiceProcess *service = services.back().get();
    // "ready" comes once the bus has answered every RequestName.
    return service->startUntilLine(QStringLiteral("/usr/bin/python3"),
               QStringList { QStringLiteral(HOSTILE_SERVICE) } + arguments, QStringLiteral("ready"))
        ? service
        : nullptr;
}

#endif
