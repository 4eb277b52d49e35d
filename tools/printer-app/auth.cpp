#include "auth.h"
#include "auth_process.h"

#include <grp.h>
#include <pwd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace inkband::printer {
namespace {

AuthSettings authSettings;

// PAM runs in the authentication process, the one that may read the
// password hashes (auth_process.h).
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
    if (!pamAccepts(client, decoded, password)) {
        return HTTP_STATUS_UNAUTHORIZED;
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
        return HTTP_STATUS_FORBIDDEN;
    }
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
        return authenticated(client, user);
    }
    return HTTP_STATUS_CONTINUE;
}

// A job created without credentials is its client's by the
// requesting-user-name it gave, as CUPS counts it: a client that gives none
// either and names the job's user may send its documents, close it, follow
// it and cancel it (what a client printing with Create-Job does, CUPS's IPP
// backend among them).  PAPPL counts such a job as no client's and would ask
// for an administrator.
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
    return name && owner && std::strcmp(ippGetString(name, 0, nullptr), owner) == 0;
}

http_status_t authorize(pappl_client_t *client, const char *group, gid_t gid, void *data) {
    (void)gid;
    (void)data;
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
