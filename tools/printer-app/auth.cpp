#include "auth.h"
#include "auth_process.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "guard.h"

namespace inkband::printer {
namespace {

AuthSettings authSettings;

// PAM runs in the authentication process, the one that may read the
// password hashes (auth_process.h).

// Failed logins are slowed, per user name and per client address: the
// logins of one user are checked one at a time, and once a user has failed
// `failures` times within `window` seconds (or an address five times as
// often) each further failure is answered only after a pause that doubles
// up to 8 seconds.  Guesses of one user's password are thus a few in ten
// seconds whatever the number of connections, and a right password after
// wrong ones still gets in.
struct FailureCount {
    int count = 0;
    time_t first = 0;
};
std::mutex failuresLock;
std::map<std::string, FailureCount> failures;              // "user:NAME" and "address:ADDRESS"
std::map<std::string, std::shared_ptr<std::mutex>> userLocks; // one login check of a user at a time

int failuresOf(const std::string &key, time_t now) {
    auto found = failures.find(key);
    if (found == failures.end() || now - found->second.first >= authSettings.failureWindow) {
        return 0;
    }
    return found->second.count;
}

void countFailure(const std::string &key, time_t now) {
    FailureCount &entry = failures[key];
    if (entry.count == 0 || now - entry.first >= authSettings.failureWindow) {
        entry = {0, now};
    }
    ++entry.count;
    if (failures.size() > 10000) { // forget the windows that have passed
        for (auto it = failures.begin(); it != failures.end();) {
            it = now - it->second.first >= authSettings.failureWindow ? failures.erase(it) : std::next(it);
        }
    }
}

std::shared_ptr<std::mutex> userLock(const std::string &user) {
    const std::lock_guard<std::mutex> lock(failuresLock);
    std::shared_ptr<std::mutex> &entry = userLocks[user];
    if (!entry) {
        entry = std::make_shared<std::mutex>();
    }
    if (userLocks.size() > 10000) { // those no check holds
        for (auto it = userLocks.begin(); it != userLocks.end();) {
            it = it->second.use_count() == 1 && it->first != user ? userLocks.erase(it) : std::next(it);
        }
    }
    return entry;
}

// The pause after a failed login: none for the first ones, then 1, 2, 4, 8 s.
unsigned failurePause(const std::string &userKey, const std::string &addressKey) {
    const std::lock_guard<std::mutex> lock(failuresLock);
    const time_t now = std::time(nullptr);
    countFailure(userKey, now);
    countFailure(addressKey, now);
    const int over = std::max(failuresOf(userKey, now) - authSettings.failures,
                              failuresOf(addressKey, now) - 5 * authSettings.failures);
    return over < 0 ? 0u : 1u << std::min(over, 3);
}

bool pamAccepts(pappl_client_t *client, const char *user, const char *password) {
    const AuthAnswer answer = askAuthProcess(client, user, password);
    if (!answer.accepted) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authentication of '%s' failed: %s.", user, answer.reason.c_str());
    }
    return answer.accepted;
}

bool inAdminGroup(const char *user) {
    passwd entry{}, *found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return false;
    }
    if (found->pw_uid == 0 || found->pw_gid == authSettings.gid) {
        return true;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(user, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user, found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == authSettings.gid) {
            return true;
        }
    }
    return false;
}

// The user of the request's HTTP Basic credentials, when PAM accepts them:
// CONTINUE, or the status that refuses them (none given: UNAUTHORIZED).
http_status_t authenticated(pappl_client_t *client, std::string &user) {
    const char *header = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (!header || std::strncmp(header, "Basic ", 6) != 0) {
        return HTTP_STATUS_UNAUTHORIZED;
    }
    header += 6;
    while (*header && std::isspace(static_cast<unsigned char>(*header))) {
        ++header;
    }
    char decoded[512];
    int length = sizeof(decoded);
    httpDecode64_2(decoded, &length, header);
    char *password = std::strchr(decoded, ':');
    if (!password) {
        return HTTP_STATUS_BAD_REQUEST;
    }
    *password++ = '\0';
    const std::string userKey = std::string("user:") + decoded;
    const std::string addressKey = "address:" + clientAddress(client);
    const std::shared_ptr<std::mutex> checking = userLock(userKey);
    const std::lock_guard<std::mutex> one(*checking);
    if (!pamAccepts(client, decoded, password)) {
        const unsigned pause = failurePause(userKey, addressKey);
        if (pause > 0) {
            papplLogClient(client, PAPPL_LOGLEVEL_WARN,
                           "Many failed logins of '%s' or from its address: answered after %u s.", decoded, pause);
            sleep(pause);
        }
        return HTTP_STATUS_UNAUTHORIZED;
    }
    {
        const std::lock_guard<std::mutex> lock(failuresLock);
        failures.erase(userKey);
    }
    user = decoded;
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authenticated as '%s'.", decoded);
    papplClientSetUsername(client, decoded);
    return HTTP_STATUS_CONTINUE;
}

// An administrator: credentials PAM accepts, of a user in the admin group.
http_status_t administrator(pappl_client_t *client) {
    std::string user;
    const http_status_t status = authenticated(client, user);
    if (status != HTTP_STATUS_CONTINUE) {
        return status;
    }
    if (!inAdminGroup(user.c_str())) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "'%s' is not in the admin group '%s'.", user.c_str(),
                       authSettings.group.c_str());
        setCurrentClient(client, user.c_str(), false);
        return HTTP_STATUS_FORBIDDEN;
    }
    setCurrentClient(client, user.c_str(), true);
    return HTTP_STATUS_CONTINUE;
}

// Printing: open.  A client that sends credentials is the user they name
// once PAM accepts them, and that user owns the jobs it submits; PAPPL asks
// for an administrator when a request acts on a job its client does not own
// by that name (for a job submitted without credentials, see
// actsOnItsOwnJob).
http_status_t printer(pappl_client_t *client) {
    const char *header = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (header && *header) {
        std::string user;
        const http_status_t status = authenticated(client, user);
        if (status == HTTP_STATUS_CONTINUE) {
            // An administrator sees every job's name in Get-Jobs.
            setCurrentClient(client, user.c_str(),
                             papplClientGetOperation(client) == IPP_OP_GET_JOBS && inAdminGroup(user.c_str()));
        }
        return status;
    }
    setCurrentClient(client, nullptr, false);
    return HTTP_STATUS_CONTINUE;
}

// A job created without credentials is its client's by the
// requesting-user-name it gave, as CUPS counts it: a client that gives none
// either and names the job's user may send its documents, close it, follow
// it and cancel it (what a client printing with Create-Job does, CUPS's IPP
// backend among them).  PAPPL counts such a job as no client's and would ask
// for an administrator.  A job submitted with credentials is acted on with
// its user's credentials only: a name alone does not own it.
bool actsOnItsOwnJob(pappl_client_t *client) {
    const ipp_op_t op = papplClientGetOperation(client);
    if (op != IPP_OP_SEND_DOCUMENT && op != IPP_OP_CLOSE_JOB && op != IPP_OP_CANCEL_JOB &&
        op != IPP_OP_GET_JOB_ATTRIBUTES) {
        return false;
    }
    const char *header = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    pappl_job_t *job = papplClientGetJob(client);
    if ((header && *header) || !job) {
        return false;
    }
    ipp_attribute_t *name =
        ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
    const char *owner = papplJobGetUsername(job);
    return name && owner && std::strcmp(ippGetString(name, 0, nullptr), owner) == 0 &&
           !submittedWithCredentials(papplClientGetPrinter(client), papplJobGetID(job));
}

http_status_t authorize(pappl_client_t *client, const char *group, gid_t gid, void *data) {
    (void)gid;
    (void)data;
    // A request that a page of another origin made a browser send is
    // refused, whatever credentials the browser adds to it.
    if (papplClientGetMethod(client) == HTTP_STATE_POST && !sameOrigin(client)) {
        const char *origin = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_ORIGIN);
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Refused a request from a page of another origin ('%s').",
                       origin && *origin ? origin : "its Referer");
        return HTTP_STATUS_FORBIDDEN;
    }
    // PAPPL asks with the printer's print group (none here) for printing,
    // with the admin group (always set) for administration.
    if (!group || actsOnItsOwnJob(client)) {
        return printer(client);
    }
    return administrator(client);
}

} // namespace

void setAuthorization(pappl_system_t *system, const AuthSettings &settings) {
    authSettings = settings;
    papplSystemSetAuthCallback(system, "Basic", authorize, nullptr);
}

} // namespace inkband::printer
