#pragma once

#include "sandbox/sandboxrequest.h"

#include <QString>

// What a real dial needs per city (/sdk/v1/servers): the server's address, port, protocols ("UDP",
// "TCP", "IKEV2", "IPSEC") and CA, and for IKEV2 or IPSEC the server's name (its identity). A city
// may have several entries. The tunnel lab (sandbox/lab) writes them to <state dir>/lab-servers.json
// when it starts; without a lab the list is empty, and only the simulated tunnel can dial.
namespace LabServers {

inline constexpr char fileName[] = "lab-servers.json";

SandboxResponse servers(const QString &stateDir, const SandboxCall &call);

} // namespace LabServers
