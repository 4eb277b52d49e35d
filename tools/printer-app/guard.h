// What stands between the network and PAPPL's threads: connections counted
// per client address and in all, time limits on a request's headers and on
// each wait for its body, the web forms' tokens bound to the credentials of
// the one who asked for the form and checked with the request's origin, the
// reasons of refusals given to the client, and who submitted each job.
//
// PAPPL 1.3 has no hook for most of this, so the application provides its
// own definitions of a few functions that libpappl calls through its
// procedure linkage table (libcups' accept, close, wait, request and body
// reading;
// PAPPL's form token, form check and IPP answers; libcups' ippAddInteger
// and ippLength): the dynamic linker binds libpappl's calls to the
// executable's definitions, and each calls on to the library's own
// (dlsym RTLD_NEXT).  They act only on the server's own connections and
// requests; the client verbs go through unchanged.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace inkband::printer {

struct ConnectionLimits {
    int total = 100;         // connections at once (PAPPL's max clients)
    int perAddress = 16;     // from one client address (the local sockets are not counted)
    int headerSeconds = 10;  // from a request's first byte to the end of its headers
    int bodySeconds = 30;    // the longest wait for the next bytes of a body (or for a client to read)
};

struct JobLimits {
    int waitingPerAddress = 5;   // jobs waiting for their document made by one client address, per printer
    long long fileSize = 1LL << 30; // max-file-size, named when an upload goes past it
};

void setConnectionLimits(pappl_system_t *system, const ConnectionLimits &limits);
void setJobLimits(const JobLimits &limits);

// The refusal in hand on this thread: the next answer that would hide it
// (PAPPL's generic "cannot be used" and "unsupported value") gives it
// instead.
void refuse(const std::string &why);

// The client whose request this thread serves, set when the request is
// authorized (what the hooks act on); the address of a client as counted.
void setCurrentClient(pappl_client_t *client, const char *authenticatedUser, bool administrator);
std::string clientAddress(pappl_client_t *client);

// Whether a job of the printer was submitted with credentials (by the user
// they named); jobs made before this run of the server count as submitted
// without.
bool submittedWithCredentials(pappl_printer_t *printer, int jobId);

// The request's Origin (or, without one, its Referer) is this server:
// false for a page of another origin.  A request with neither passes.
bool sameOrigin(pappl_client_t *client);

// libcups' httpRead2 with a bound on each wait for a body's next bytes
// (body-timeout): a client that stops sending has its connection shut.
ssize_t readBody(http_t *http, char *buffer, size_t length);

// A printer just made (PAPPL's create callback): its printer-id attribute
// given the printer's id.
void fixPrinterId(pappl_printer_t *printer);

} // namespace inkband::printer
