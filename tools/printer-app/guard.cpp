#include "guard.h"

#include <sys/random.h>
#include <sys/socket.h>
#include <poll.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "devices.h"
#include "own_definition.h"

namespace inkband::printer {
namespace {

// ---- connections

enum class Phase { Idle, Headers, Body };

struct Connection {
    std::string address; // empty on a local socket
    Phase phase = Phase::Idle;
    time_t since = 0;
    bool cut = false;
};

std::mutex connectionsLock;
std::unordered_map<http_t *, Connection> connections;
std::unordered_map<std::string, int> perAddress;
ConnectionLimits connectionLimits;
pappl_system_t *guardedSystem = nullptr;
bool guarding = false; // only a server guards its connections

std::string addressOf(http_t *http) {
    http_addr_t *addr = httpGetAddress(http);
    if (!addr || httpAddrFamily(addr) == AF_LOCAL) {
        return {};
    }
    char text[256];
    httpAddrString(addr, text, sizeof(text));
    return text;
}

void setPhase(http_t *http, Phase phase) {
    const std::lock_guard<std::mutex> lock(connectionsLock);
    auto found = connections.find(http);
    if (found != connections.end()) {
        found->second.phase = phase;
        found->second.since = std::time(nullptr);
    }
}

// Once a second: a request whose headers take too long is cut off (its
// thread's read ends as at the end of the connection).
bool watchConnections(pappl_system_t *system, void *data) {
    (void)data;
    const time_t now = std::time(nullptr);
    const std::lock_guard<std::mutex> lock(connectionsLock);
    for (auto &[http, connection] : connections) {
        if (connection.phase == Phase::Headers && !connection.cut &&
            now - connection.since > connectionLimits.headerSeconds) {
            papplLog(system, PAPPL_LOGLEVEL_WARN, "Closed the connection from '%s': its request headers took longer "
                     "than %d seconds (header-timeout).", connection.address.c_str(), connectionLimits.headerSeconds);
            shutdown(httpGetFd(http), SHUT_RDWR);
            connection.cut = true;
        }
    }
    return true;
}

// ---- the request in hand on this thread

struct Request {
    pappl_client_t *client = nullptr;
    std::string user;         // authenticated through PAM
    std::string credentials;  // the Authorization header it came with (PAPPL clears the fields once it answers)
    bool administrator = false;
    std::string refusal;      // the reason to give for a refusal
    int newJob = 0;           // the job this request made
    bool jobsFiltered = false;
    ipp_t *printerAttrs = nullptr; // a printer being made whose printer-id is not known yet
    ipp_attribute_t *printerId = nullptr;
};
thread_local Request request;

// ---- jobs: who made them

struct JobRecord {
    std::string address;
    std::string user; // empty: submitted without credentials
};
std::mutex jobsLock;
std::map<std::pair<int, int>, JobRecord> jobRecords; // (printer id, job id)
JobLimits jobLimits;

// Jobs of the printer waiting for their document, made from the address.
int waitingJobs(pappl_printer_t *printer, const std::string &address) {
    std::vector<int> ids;
    {
        const std::lock_guard<std::mutex> lock(jobsLock);
        const int printerId = papplPrinterGetID(printer);
        for (auto it = jobRecords.lower_bound({printerId, 0}); it != jobRecords.end() && it->first.first == printerId;
             ++it) {
            if (it->second.address == address) {
                ids.push_back(it->first.second);
            }
        }
    }
    int waiting = 0;
    for (int id : ids) {
        pappl_job_t *job = papplPrinterFindJob(printer, id);
        if (job && !papplJobGetFilename(job) && papplJobGetState(job) < IPP_JSTATE_PROCESSING) {
            ++waiting;
        }
    }
    return waiting;
}

void recordJob(int jobId) {
    pappl_printer_t *printer = papplClientGetPrinter(request.client);
    if (!printer) {
        return;
    }
    const std::lock_guard<std::mutex> lock(jobsLock);
    const int printerId = papplPrinterGetID(printer);
    jobRecords[{printerId, jobId}] = {clientAddress(request.client), request.user};
    // The records of a printer's oldest jobs go once there are many more
    // than a printer keeps.
    while (jobRecords.size() > 100000) {
        jobRecords.erase(jobRecords.begin());
    }
    request.newJob = jobId;
}

// Get-Jobs: names of jobs that are not the client's are left out, as CUPS
// leaves out its private job values: the client's jobs are those of its
// name (of its credentials for jobs submitted with credentials);
// administrators see every job's.
void filterJobs(ipp_t *response) {
    pappl_printer_t *printer = papplClientGetPrinter(request.client);
    if (!printer || request.administrator) {
        return;
    }
    std::string viewer = request.user;
    if (viewer.empty()) {
        ipp_attribute_t *name =
            ippFindAttribute(papplClientGetRequest(request.client), "requesting-user-name", IPP_TAG_NAME);
        viewer = name ? ippGetString(name, 0, nullptr) : "";
    }
    const bool authenticated = !request.user.empty();
    // A job's attributes come in any order (its id need not come first):
    // each job is judged once its group has ended.
    std::vector<ipp_attribute_t *> hidden, names;
    int jobId = 0;
    const auto endOfJob = [&] {
        if (!names.empty()) {
            pappl_job_t *job = jobId > 0 ? papplPrinterFindJob(printer, jobId) : nullptr;
            const char *owner = job ? papplJobGetUsername(job) : nullptr;
            const bool visible = owner && !viewer.empty() && viewer == owner &&
                                 (authenticated || !submittedWithCredentials(printer, jobId));
            if (!visible) {
                hidden.insert(hidden.end(), names.begin(), names.end());
            }
        }
        names.clear();
        jobId = 0;
    };
    for (ipp_attribute_t *attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        const char *name = ippGetName(attr);
        if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB) {
            endOfJob(); // a separator, or another group: the next job
            continue;
        }
        if (std::strcmp(name, "job-id") == 0) {
            jobId = ippGetInteger(attr, 0);
        } else if (std::strcmp(name, "job-name") == 0 || std::strcmp(name, "job-originating-user-name") == 0 ||
                   std::strcmp(name, "job-originating-user-uri") == 0) {
            names.push_back(attr);
        }
    }
    endOfJob();
    for (ipp_attribute_t *attr : hidden) {
        ippDeleteAttribute(response, attr);
    }
}

// ---- forms

std::mutex secretLock;
unsigned char secret[32];
bool haveSecret = false;

// The token of the client's forms for the hour: a hash of a secret of this
// run of the server, the credentials PAM accepted for the request (none, or
// a local socket's client) and the hour.  A form shown to one who logged in
// carries a token only their own credentials make valid, and a token lasts
// one to two hours.
std::string formToken(pappl_client_t *client, time_t hour) {
    {
        const std::lock_guard<std::mutex> lock(secretLock);
        if (!haveSecret) {
            size_t got = 0;
            while (got < sizeof(secret)) {
                const ssize_t n = getrandom(secret + got, sizeof(secret) - got, 0);
                if (n > 0) {
                    got += static_cast<size_t>(n);
                }
            }
            haveSecret = true;
        }
    }
    http_t *http = papplClientGetHTTP(client);
    std::string data(reinterpret_cast<const char *>(secret), sizeof(secret));
    if (httpAddrFamily(httpGetAddress(http)) == AF_LOCAL) {
        data += "\nlocal";
    } else {
        data += "\ncredentials:";
        if (request.client == client) {
            data += request.credentials;
        }
    }
    data += '\n';
    data += std::to_string(hour);
    unsigned char sum[32];
    char text[80];
    cupsHashData("sha2-256", data.data(), data.size(), sum, sizeof(sum));
    cupsHashString(sum, sizeof(sum), text, sizeof(text));
    return text;
}

time_t currentHour() { return std::time(nullptr) / 3600; }

} // namespace

void setConnectionLimits(pappl_system_t *system, const ConnectionLimits &limits) {
    connectionLimits = limits;
    guardedSystem = system;
    guarding = true;
    papplSystemSetMaxClients(system, limits.total);
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Serving up to %d clients at once, %d from one address; request headers "
             "within %d s, body waits of %d s at most.", limits.total, limits.perAddress, limits.headerSeconds,
             limits.bodySeconds);
    papplSystemAddTimerCallback(system, 0, 1, watchConnections, nullptr);
}

void setJobLimits(const JobLimits &limits) { jobLimits = limits; }

void refuse(const std::string &why) { request.refusal = why; }

void setCurrentClient(pappl_client_t *client, const char *authenticatedUser, bool administrator) {
    if (request.client != client) {
        request = Request{};
        request.client = client;
    }
    if (authenticatedUser) {
        request.user = authenticatedUser;
        const char *authorization = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
        request.credentials = authorization ? authorization : "";
    }
    request.administrator = request.administrator || administrator;
    if (papplClientGetOperation(client) == IPP_OP_GET_JOBS) {
        // The answer's jobs are told apart by their job-id: asked for too.
        ipp_t *ipp = papplClientGetRequest(client);
        ipp_attribute_t *requested = ippFindAttribute(ipp, "requested-attributes", IPP_TAG_KEYWORD);
        if (requested && !ippContainsString(requested, "job-id") && !ippContainsString(requested, "all")) {
            ippSetString(ipp, &requested, ippGetCount(requested), "job-id");
        }
    }
    if (papplClientGetOperation(client) == IPP_OP_CREATE_JOB) {
        pappl_printer_t *printer = papplClientGetPrinter(client);
        const std::string address = clientAddress(client);
        if (printer && !address.empty() && waitingJobs(printer, address) >= jobLimits.waitingPerAddress) {
            request.refusal = "Too many jobs from your address wait for their document (" +
                              std::to_string(jobLimits.waitingPerAddress) +
                              " per printer, max-client-waiting-jobs): send their documents or cancel them first.";
        }
    }
}

std::string clientAddress(pappl_client_t *client) { return addressOf(papplClientGetHTTP(client)); }

bool submittedWithCredentials(pappl_printer_t *printer, int jobId) {
    const std::lock_guard<std::mutex> lock(jobsLock);
    auto found = jobRecords.find({papplPrinterGetID(printer), jobId});
    return found != jobRecords.end() && !found->second.user.empty();
}

bool sameOrigin(pappl_client_t *client) {
    http_t *http = papplClientGetHTTP(client);
    const char *host = httpGetField(http, HTTP_FIELD_HOST);
    const std::string origin = std::string(httpIsEncrypted(http) ? "https://" : "http://") + (host ? host : "");
    const char *given = httpGetField(http, HTTP_FIELD_ORIGIN);
    if (given && *given) {
        return origin == given;
    }
    const char *referer = httpGetField(http, HTTP_FIELD_REFERER);
    if (referer && *referer) {
        return std::strncmp(referer, origin.c_str(), origin.size()) == 0 &&
               (referer[origin.size()] == '/' || referer[origin.size()] == '\0');
    }
    return true;
}

void fixPrinterId(pappl_printer_t *printer) {
    if (request.printerAttrs && request.printerId) {
        ippSetInteger(request.printerAttrs, &request.printerId, 0, papplPrinterGetID(printer));
    }
    request.printerAttrs = nullptr;
    request.printerId = nullptr;
}

// A read of a body waits body-timeout seconds at most for its next bytes;
// then the connection is shut, and the read ends as at the end of the
// connection (stream_reads.cpp's httpRead2, which libpappl calls, reads
// through it).
ssize_t readBody(http_t *http, char *buffer, size_t length) {
    static const auto readHttp = librarysOwn<ssize_t (*)(http_t *, char *, size_t)>("httpRead2");
    if (guarding && http && length > 0 && httpGetRemaining(http) > 0 && httpGetReady(http) == 0) {
        bool known = false;
        std::string address;
        {
            const std::lock_guard<std::mutex> lock(connectionsLock);
            auto found = connections.find(http);
            if (found != connections.end()) {
                known = true;
                address = found->second.address;
            }
        }
        if (known) {
            pollfd ready{httpGetFd(http), POLLIN, 0};
            int got = 0;
            do {
                got = poll(&ready, 1, connectionLimits.bodySeconds * 1000);
            } while (got < 0 && errno == EINTR);
            if (got == 0) {
                papplLog(guardedSystem, PAPPL_LOGLEVEL_WARN, "Closed the connection from '%s': no bytes of its request's "
                         "body for %d seconds (body-timeout).", address.c_str(), connectionLimits.bodySeconds);
                shutdown(httpGetFd(http), SHUT_RDWR);
            }
        }
    }
    return readHttp(http, buffer, length);
}

} // namespace inkband::printer

using namespace inkband::printer;

extern "C" {

// ---- libcups, as libpappl's client threads use it

http_t *httpAcceptConnection(int fd, int blocking) {
    static const auto acceptHttp = librarysOwn<http_t *(*)(int, int)>("httpAcceptConnection");
    http_t *http = acceptHttp(fd, blocking);
    if (!http || !guarding) {
        return http;
    }
    const std::string address = addressOf(http);
    int from = 0;
    {
        const std::lock_guard<std::mutex> lock(connectionsLock);
        from = address.empty() ? 0 : perAddress[address];
        if (from < connectionLimits.perAddress) {
            connections[http] = {address, Phase::Idle, std::time(nullptr), false};
            if (!address.empty()) {
                ++perAddress[address];
            }
            from = -1;
        }
    }
    if (from >= 0) {
        static const char answer[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\n"
                                     "Content-Type: text/plain\r\nContent-Length: 52\r\n\r\n"
                                     "Too many connections from your address: try later.\n";
        send(httpGetFd(http), answer, sizeof(answer) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        papplLog(guardedSystem, PAPPL_LOGLEVEL_WARN,
                 "Refused a connection from '%s': it has %d open (max-client-connections).", address.c_str(), from);
        static const auto closeHttp = librarysOwn<void (*)(http_t *)>("httpClose");
        closeHttp(http);
        errno = EBUSY;
        return nullptr;
    }
    return http;
}

void httpClose(http_t *http) {
    static const auto closeHttp = librarysOwn<void (*)(http_t *)>("httpClose");
    if (http && guarding) {
        const std::lock_guard<std::mutex> lock(connectionsLock);
        auto found = connections.find(http);
        if (found != connections.end()) {
            if (!found->second.address.empty() && --perAddress[found->second.address] <= 0) {
                perAddress.erase(found->second.address);
            }
            connections.erase(found);
        }
    }
    closeHttp(http);
}

int httpWait(http_t *http, int msec) {
    static const auto waitHttp = librarysOwn<int (*)(http_t *, int)>("httpWait");
    setPhase(http, Phase::Idle);
    return waitHttp(http, msec);
}

http_state_t httpReadRequest(http_t *http, char *uri, size_t urilen) {
    static const auto readRequest = librarysOwn<http_state_t (*)(http_t *, char *, size_t)>("httpReadRequest");
    if (guarding) {
        bool known = false;
        {
            const std::lock_guard<std::mutex> lock(connectionsLock);
            auto found = connections.find(http);
            if (found != connections.end()) {
                known = true;
                if (found->second.phase != Phase::Headers) {
                    found->second.phase = Phase::Headers;
                    found->second.since = std::time(nullptr);
                }
            }
        }
        if (known) {
            request = Request{}; // a new request on this thread
        }
    }
    return readRequest(http, uri, urilen);
}

http_status_t httpUpdate(http_t *http) {
    static const auto update = librarysOwn<http_status_t (*)(http_t *)>("httpUpdate");
    const http_status_t status = update(http);
    if (status != HTTP_STATUS_CONTINUE) {
        setPhase(http, Phase::Body);
    }
    return status;
}

// printer-id is set in the printer's attributes before PAPPL gives a new
// printer its id: the attribute is kept and given the id once known.
ipp_attribute_t *ippAddInteger(ipp_t *ipp, ipp_tag_t group, ipp_tag_t valueTag, const char *name, int value) {
    static const auto add =
        librarysOwn<ipp_attribute_t *(*)(ipp_t *, ipp_tag_t, ipp_tag_t, const char *, int)>("ippAddInteger");
    ipp_attribute_t *attr = add(ipp, group, valueTag, name, value);
    if (attr && name && guarding) {
        if (group == IPP_TAG_PRINTER && value == 0 && std::strcmp(name, "printer-id") == 0) {
            request.printerAttrs = ipp;
            request.printerId = attr;
        } else if (group == IPP_TAG_JOB && request.client && request.newJob == 0 && std::strcmp(name, "job-id") == 0) {
            const ipp_op_t op = papplClientGetOperation(request.client);
            if (op == IPP_OP_PRINT_JOB || op == IPP_OP_CREATE_JOB) {
                recordJob(value); // the new job's attributes
            }
        }
    }
    return attr;
}

size_t ippLength(ipp_t *ipp) {
    static const auto length = librarysOwn<size_t (*)(ipp_t *)>("ippLength");
    if (guarding && request.client && !request.jobsFiltered && papplClientGetOperation(request.client) == IPP_OP_GET_JOBS &&
        ipp != papplClientGetRequest(request.client)) {
        request.jobsFiltered = true;
        filterJobs(ipp);
    }
    return length(ipp);
}

// ---- PAPPL's answers

ipp_t *papplClientRespondIPP(pappl_client_t *client, ipp_status_t status, const char *message, ...) {
    static const auto respond =
        librarysOwn<ipp_t *(*)(pappl_client_t *, ipp_status_t, const char *, ...)>("papplClientRespondIPP");
    char text[1024];
    const char *formatted = nullptr;
    if (message) {
        va_list args;
        va_start(args, message);
        std::vsnprintf(text, sizeof(text), message, args);
        va_end(args);
        formatted = text;
    }
    const ipp_op_t op = papplClientGetOperation(client);
    std::string replaced;
    if (!request.refusal.empty()) {
        if (op == IPP_OP_CREATE_JOB && status == IPP_STATUS_OK && request.newJob > 0) {
            // Over the client's share of waiting jobs: the job just made goes.
            if (pappl_job_t *job = papplPrinterFindJob(papplClientGetPrinter(client), request.newJob)) {
                papplJobCancel(job);
            }
            status = IPP_STATUS_ERROR_TOO_MANY_JOBS;
            replaced = request.refusal;
        } else if (status == IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES && formatted &&
                   std::strstr(formatted, "cannot be used with this printer")) {
            replaced = request.refusal;
        }
    }
    // A spooled document that went past the file size limit: the write
    // fails with EFBIG, which PAPPL's message loses on the way (it reads
    // "Success" then).
    if (status == IPP_STATUS_ERROR_INTERNAL && formatted && std::strstr(formatted, "Unable to write print file") &&
        (std::strstr(formatted, std::strerror(EFBIG)) || std::strstr(formatted, std::strerror(0)))) {
        status = IPP_STATUS_ERROR_REQUEST_ENTITY;
        replaced = "The document is larger than this server takes (" + std::to_string(jobLimits.fileSize) +
                   " bytes, max-file-size).";
    }
    if (!replaced.empty()) {
        return respond(client, status, "%s", replaced.c_str());
    }
    return formatted ? respond(client, status, "%s", formatted) : respond(client, status, nullptr);
}

void papplClientRespondIPPUnsupported(pappl_client_t *client, ipp_attribute_t *attr) {
    static const auto respond = librarysOwn<void (*)(pappl_client_t *, ipp_attribute_t *)>("papplClientRespondIPPUnsupported");
    respond(client, attr);
    if (!request.refusal.empty()) {
        ipp_t *response = papplClientRespondIPP(client, IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, nullptr);
        ipp_attribute_t *message = ippFindAttribute(response, "status-message", IPP_TAG_TEXT);
        if (message) {
            ippSetString(response, &message, 0, request.refusal.c_str());
        }
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Refused: %s", request.refusal.c_str());
    }
}

// A file device's URI: refused with its reason when it is not in the
// allowed directories (PAPPL itself only asks whether it may write there).
bool papplDeviceIsSupported(const char *uri) {
    static const auto supported = librarysOwn<bool (*)(const char *)>("papplDeviceIsSupported");
    if (uri && std::strncmp(uri, "file:", 5) == 0 && guarding) {
        std::string why;
        if (!deviceUriAllowed(uri, why)) {
            refuse("Device '" + std::string(uri) + "' refused: " + why + ".");
            return false;
        }
        if (!supported(uri)) {
            refuse("Device '" + std::string(uri) + "' refused: the server cannot write in that directory.");
            return false;
        }
        return true;
    }
    return supported(uri);
}

// The web forms: a token of the client's own credentials, and a form that
// comes from a page of another origin is refused.
char *papplClientGetCSRFToken(pappl_client_t *client, char *buffer, size_t bufsize) {
    if (!client || !buffer || bufsize == 0) {
        if (buffer && bufsize > 0) {
            *buffer = '\0';
        }
        return buffer;
    }
    std::snprintf(buffer, bufsize, "%s", formToken(client, currentHour()).c_str());
    return buffer;
}

bool papplClientIsValidForm(pappl_client_t *client, int count, cups_option_t *form) {
    if (!client) {
        return false;
    }
    if (!sameOrigin(client)) {
        const char *origin = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_ORIGIN);
        if (!origin || !*origin) {
            origin = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_REFERER);
        }
        papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Refused a form posted from another origin ('%s').",
                       origin ? origin : "");
        return false;
    }
    const char *session = cupsGetOption("session", count, form);
    if (!session) {
        return false;
    }
    const time_t hour = currentHour();
    if (formToken(client, hour) == session || formToken(client, hour - 1) == session) {
        return true;
    }
    papplLogClient(client, PAPPL_LOGLEVEL_WARN, "Refused a form whose token is not of these credentials.");
    return false;
}

} // extern "C"
