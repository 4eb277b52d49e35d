// The authentication process: the one process of the printer application
// that may read /etc/shadow.  The server forks it at start, while it still
// has the group shadow and (as a service) CAP_SETGID, before PAPPL starts a
// thread; it alone runs PAM, keeps shadow and no other group, holds no
// capability and cannot gain one, and answers the server's requests over a
// socket.  The server then drops shadow and every capability, so that
// neither it nor Ghostscript, paps or anything else it starts can read the
// password hashes, whatever a client makes of them.
//
// A request is one SOCK_SEQPACKET message on the control socket: the user,
// the password and the client's host, each ended by a NUL, with one end of a
// fresh socket pair passed as SCM_RIGHTS, on which the answer comes back
// (one byte, 1 accepted and 0 refused, then PAM's reason).  Each request is
// answered by a thread of its own, a few at once, so that a slow refusal
// (pam_faildelay) holds up no other login.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printer {

// Longest user, password and host name a request carries.
constexpr size_t authMaxUser = 256;
constexpr size_t authMaxPassword = 512;
constexpr size_t authMaxHost = 256;

// Forks the authentication process for the PAM service given, whose
// configuration is in `directory` (empty: the system's, /etc/pam.d).  To be
// called while the process has a single thread; a process started before
// is left to end when it finds its socket closed.  False (with errno) when
// it could not be started.
bool startAuthProcess(const std::string &service, const std::string &directory = {});

// Its process id (-1: none started).
pid_t authProcessId();

// What the server kept of its privileges at start.
struct ServerPrivileges {
    bool droppedShadow = false;  // shadow was among its groups and is gone
    bool keptShadow = false;     // shadow is among its groups still (no CAP_SETGID)
    bool keptBounding = false;   // capabilities left in the bounding set (no CAP_SETPCAP to drop them)
    bool root = false;           // run as root, which keeps its capabilities
};

// The server's side, after startAuthProcess (or without it): the group
// shadow dropped (lp and the others kept) where it has CAP_SETGID, then
// every capability given up, in every set, the bounding set too where it
// has CAP_SETPCAP.  A server run as root keeps its capabilities.  To be
// called while the process has a single thread.
ServerPrivileges dropServerPrivileges();

struct AuthAnswer {
    bool accepted = false;
    bool unavailable = false; // the authentication process is gone (or was never started)
    std::string reason;       // why it was refused
};

// Asks the authentication process about the credentials of a client (the
// client's host goes to PAM as PAM_RHOST), from any thread; waits a bounded
// time.  The first request that finds the process gone says so in the
// server's log.
AuthAnswer askAuthProcess(pappl_client_t *client, const char *user, const char *password);
// The same for a host given, and nothing logged.
AuthAnswer askAuthProcess(const char *user, const char *password, const char *host);

} // namespace inkband::printer
