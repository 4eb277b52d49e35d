// Who may do what: printing is open to the clients the server serves;
// administration (printers created, changed, deleted, paused, resumed, the
// server shut down, other users' jobs cancelled) needs a user who
// authenticates through PAM and belongs to the admin group.  A client on the
// local socket is an administrator (the socket is its owner's and root's).
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printer {

struct AuthSettings {
    std::string service; // the PAM service
    std::string group;   // the admin group
    gid_t gid = static_cast<gid_t>(-1);
    int failures = 5;       // failed logins of one user, or from one address ...
    int failureWindow = 60; // ... within this many seconds, before further ones are refused unchecked
};

// Installs the rule on the system.
void setAuthorization(pappl_system_t *system, const AuthSettings &settings);

} // namespace inkband::printer
