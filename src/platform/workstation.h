#pragma once

#include <string>

// Who makes a run, as the records of a database's history name it: several workstations, each
// with its users, share one database folder, and the operator who finds a run there wants to know
// where it came from. UTF-8; empty when the system names neither.
namespace platform {

// The computer's name on the network (its host name; on Windows the NetBIOS name).
std::string WorkstationName();

// The name the operator logged on with.
std::string UserName();

}  // namespace platform
