#include "auth.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace inkband::printer {
namespace {

AuthSettings authSettings;

struct Credentials {
    const char *password;
};

int conversation(int count, const pam_message **messages, pam_response **replies, void *data) {
    const Credentials &credentials = *static_cast<const Credentials *>(data);
    auto *out = static_cast<pam_response *>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    if (!out) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            out[i].resp = strdup(credentials.password);
        }
    }
    *replies = out;
    return PAM_SUCCESS;
}

bool pamAccepts(pappl_client_t *client, const char *user, const char *password) {
    Credentials credentials{password};
    const pam_conv conv{conversation, &credentials};
    pam_handle_t *pam = nullptr;
    int status = pam_start(authSettings.service.c_str(), user, &conv, &pam);
    if (status == PAM_SUCCESS) {
        status = pam_set_item(pam, PAM_RHOST, papplClientGetHostName(client));
    }
    if (status == PAM_SUCCESS) {
        status = pam_authenticate(pam, PAM_SILENT);
    }
    if (status == PAM_SUCCESS) {
        status = pam_acct_mgmt(pam, PAM_SILENT);
    }
    if (status != PAM_SUCCESS) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authentication of '%s' failed: %s.", user,
                       pam ? pam_strerror(pam, status) : "PAM did not start");
    }
    if (pam) {
        pam_end(pam, status);
    }
    return status == PAM_SUCCESS;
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

// An administrator: HTTP Basic credentials PAM accepts, of a user in the
// admin group.
http_status_t administrator(pappl_client_t *client) {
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
    if (!inAdminGroup(decoded)) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "'%s' is not in the admin group '%s'.", decoded,
                       authSettings.group.c_str());
        return HTTP_STATUS_FORBIDDEN;
    }
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authenticated as '%s'.", decoded);
    papplClientSetUsername(client, decoded);
    return HTTP_STATUS_CONTINUE;
}

// Whether a printing operation acts on jobs of others: cancelling, holding
// or releasing a job the requesting user did not submit, or all jobs.
bool touchesOthersJobs(pappl_client_t *client) {
    switch (papplClientGetOperation(client)) {
    case IPP_OP_CANCEL_JOBS:
    case IPP_OP_CANCEL_CURRENT_JOB: return true;
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
    case IPP_OP_SET_JOB_ATTRIBUTES: break;
    default: return false;
    }
    pappl_job_t *job = papplClientGetJob(client);
    if (!job) {
        return false; // PAPPL answers that there is no such job
    }
    const char *owner = papplJobGetUsername(job);
    ipp_attribute_t *attr =
        ippFindAttribute(papplClientGetRequest(client), "requesting-user-name", IPP_TAG_NAME);
    const char *user = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    return !owner || !user || std::strcmp(owner, user) != 0;
}

http_status_t authorize(pappl_client_t *client, const char *group, gid_t gid, void *data) {
    (void)group;
    (void)data;
    // PAPPL asks with the printer's print group (none here) for printing,
    // with the admin group for administration.
    if (gid != authSettings.gid && !touchesOthersJobs(client)) {
        return HTTP_STATUS_CONTINUE;
    }
    return administrator(client);
}

} // namespace

void setAuthorization(pappl_system_t *system, const AuthSettings &settings) {
    authSettings = settings;
    papplSystemSetAuthCallback(system, "Basic", authorize, nullptr);
}

} // namespace inkband::printer
