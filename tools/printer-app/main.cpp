// inkband-printer-app: an IPP Everywhere printer application for the
// inkband raster command language, built on PAPPL.
//
//   inkband-printer-app server -o server-port=8631 -o listen-hostname=127.0.0.1
//   inkband-printer-app add -d office -v socket://192.0.2.7 -m inkband_cmyk
//   inkband-printer-app submit -d office page.pdf
//
// Besides PAPPL's own server options (log-file, log-level, spool-directory,
// server-port, listen-hostname, server-hostname, server-options,
// admin-group, auth-service) the server takes state-file=PATH, where the
// printers and their settings are kept (default /var/lib/NAME.state as root,
// ~/.config/NAME.state otherwise), and the limits and device settings of
// docs/printer-app.md.  The defaults are those of a service: the loopback
// interface only, administrators authenticated through PAM (auth-service
// login, admin-group lpadmin), no file devices.
#include <pappl/pappl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "auth.h"
#include "auth_process.h"
#include "devices.h"
#include "drivers.h"
#include "guard.h"
#include "document_filter.h"
#include "documents.h"
#include "job_queue.h"
#include "raster_job.h"
#include "recovery.h"
#include "web_interface.h"

#ifndef INKBAND_VERSION
#define INKBAND_VERSION "0.0.0"
#endif

namespace {

struct Limits {
    int activeJobs = 50;      // per printer, those waiting for documents among them
    int completedJobs = 100;  // the history kept per printer
    int documentWait = 60;    // seconds a created job may wait for its document
};

struct Application {
    std::string baseName;
    std::string stateFile;
    std::string socketPath; // the server's local socket
    std::string extraSocket; // local-socket=PATH: one more, at a path of the administrator's
    Limits limits;
    bool started = false;   // the first timer tick has run
    std::atomic<bool> savePending{false};
};

volatile sig_atomic_t terminating = 0;
struct sigaction papplTerm{};

// SIGTERM: PAPPL waits a minute for the jobs in flight; they are cancelled
// instead, so that the server ends within seconds.
void onTerminate(int signal) {
    terminating = 1;
    if (papplTerm.sa_handler != SIG_DFL && papplTerm.sa_handler != SIG_IGN && papplTerm.sa_handler != nullptr) {
        papplTerm.sa_handler(signal);
    }
}

// PAPPL 1.3 can deadlock when it saves its state while a job starts, ends
// or is turned away as busy (the save holds the system lock and waits for
// the printer's; the job holds the printer's and waits for the system's).
// Saves are therefore put off while any job is in flight and made by a
// timer once none is.
bool saveState(pappl_system_t *system, void *data) {
    Application &app = *static_cast<Application *>(data);
    bool saved = true;
    if (!inkband::printer::whenNoJobInFlight([&] { saved = papplSystemSaveState(system, app.stateFile.c_str()); })) {
        app.savePending = true;
        return true;
    }
    app.savePending = false;
    return saved;
}

// The jobs a printer has in flight that a tick ends: all of them when the
// server is told to stop, otherwise those that waited too long for their
// document.
struct Sweep {
    const Application *app;
    time_t now;
    std::vector<pappl_job_t *> jobs;
};

void sweepJob(pappl_job_t *job, void *data) {
    Sweep &sweep = *static_cast<Sweep *>(data);
    const bool waiting = !papplJobGetFilename(job) && papplJobGetState(job) < IPP_JSTATE_PROCESSING &&
                         sweep.now - papplJobGetTimeCreated(job) > sweep.app->limits.documentWait;
    if (terminating || waiting) {
        sweep.jobs.push_back(job);
    }
}

void sweepPrinter(pappl_printer_t *printer, void *data) {
    papplPrinterIterateActiveJobs(printer, sweepJob, data, 1, 0);
}

// A printer's job limits, on those loaded and those created.
void limitPrinter(pappl_printer_t *printer, void *data) {
    const Limits &limits = static_cast<const Application *>(data)->limits;
    papplPrinterSetMaxActiveJobs(printer, limits.activeJobs);
    papplPrinterSetMaxCompletedJobs(printer, limits.completedJobs);
}

// Once, as the server starts: PAPPL has made its local socket open to all
// and set its own SIGTERM handler.  The socket is kept to its owner (and
// root, the administrators on it), and SIGTERM goes through onTerminate.
bool startTimer(pappl_system_t *system, void *data) {
    (void)system;
    Application &app = *static_cast<Application *>(data);
    app.started = true;
    chmod(app.socketPath.c_str(), 0600);
    if (!app.extraSocket.empty()) {
        chmod(app.extraSocket.c_str(), 0600);
    }
    struct sigaction action{};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &papplTerm);
    return false; // once
}

bool saveTimer(pappl_system_t *system, void *data) {
    Application &app = *static_cast<Application *>(data);
    inkband::printer::queueTick(system);
    Sweep sweep{&app, std::time(nullptr), {}};
    papplSystemIteratePrinters(system, sweepPrinter, &sweep);
    for (pappl_job_t *job : sweep.jobs) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, terminating ? "Cancelled: the server stops."
                                                          : "Cancelled: no document came in time.");
        papplJobCancel(job);
    }
    if (app.savePending) {
        saveState(system, data);
    }
    return true; // keep the timer
}

// A job created has its id reserved before its client hears of it; the
// queue hears of jobs that start.
void systemEvent(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job, pappl_event_t event, void *data) {
    if (job && printer && (event & PAPPL_EVENT_JOB_CREATED)) {
        inkband::printer::reserveJobId(papplPrinterGetID(printer), papplJobGetID(job));
    }
    inkband::printer::queueEvent(system, printer, job, event, data);
}

// Printers get only devices the administrator allows (file devices inside
// the allowed directories).
bool driverCallback(pappl_system_t *system, const char *driverName, const char *deviceUri, const char *deviceId,
                    pappl_pr_driver_data_t *driverData, ipp_t **driverAttrs, void *data) {
    std::string why;
    if (!inkband::printer::deviceUriAllowed(deviceUri, why)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Refused device '%s': %s.", deviceUri ? deviceUri : "", why.c_str());
        inkband::printer::refuse("Device '" + std::string(deviceUri ? deviceUri : "") + "' refused: " + why + ".");
        return false;
    }
    return inkband::printer::driverCallback(system, driverName, deviceUri, deviceId, driverData, driverAttrs, data);
}

void printerCreated(pappl_printer_t *printer, void *data) {
    inkband::printer::fixPrinterId(printer);
    limitPrinter(printer, data);
    inkband::printer::printerCreated(printer, data);
}

// NUMBER option, within [low, high]; false with a message otherwise.
bool numberOption(const Application &app, const char *name, const char *value, long long low, long long high,
                  long long &out, int base = 10) {
    if (!value) {
        return true;
    }
    char *end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(value, &end, base);
    if (errno != 0 || end == value || *end != '\0' || parsed < low || parsed > high) {
        std::fprintf(stderr, "%s: bad %s '%s'\n", app.baseName.c_str(), name, value);
        return false;
    }
    out = parsed;
    return true;
}

std::vector<std::string> splitList(const char *value) {
    std::vector<std::string> items;
    std::string list = value ? value : "";
    size_t start = 0;
    while (start < list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start) {
            items.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return items;
}

pappl_loglevel_t logLevel(const char *value) {
    if (!value) {
        return PAPPL_LOGLEVEL_WARN;
    }
    const struct {
        const char *name;
        pappl_loglevel_t level;
    } levels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL}, {"error", PAPPL_LOGLEVEL_ERROR}, {"warn", PAPPL_LOGLEVEL_WARN},
                  {"info", PAPPL_LOGLEVEL_INFO},   {"debug", PAPPL_LOGLEVEL_DEBUG}};
    for (const auto &entry : levels) {
        if (std::strcmp(value, entry.name) == 0) {
            return entry.level;
        }
    }
    return PAPPL_LOGLEVEL_WARN;
}

pappl_soptions_t serverOptions(const char *value) {
    pappl_soptions_t options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_SECURITY;
    if (!value) {
        return options;
    }
    const struct {
        const char *name;
        pappl_soptions_t set;
        pappl_soptions_t clear;
    } words[] = {{"none", 0, ~0u},
                 {"dnssd-host", PAPPL_SOPTIONS_DNSSD_HOST, 0},
                 {"no-multi-queue", 0, PAPPL_SOPTIONS_MULTI_QUEUE},
                 {"raw-socket", PAPPL_SOPTIONS_RAW_SOCKET, 0},
                 {"usb-printer", PAPPL_SOPTIONS_USB_PRINTER, 0},
                 {"no-web-interface", 0, PAPPL_SOPTIONS_WEB_INTERFACE},
                 {"web-log", PAPPL_SOPTIONS_WEB_LOG, 0},
                 {"web-network", PAPPL_SOPTIONS_WEB_NETWORK, 0},
                 {"web-remote", PAPPL_SOPTIONS_WEB_REMOTE, 0},
                 {"web-security", PAPPL_SOPTIONS_WEB_SECURITY, 0},
                 {"no-web-security", 0, PAPPL_SOPTIONS_WEB_SECURITY},
                 {"no-tls", PAPPL_SOPTIONS_NO_TLS, 0}};
    std::string list = value;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string word = list.substr(start, end - start);
        for (const auto &entry : words) {
            if (word == entry.name) {
                options = (options & ~entry.clear) | entry.set;
            }
        }
        start = end + 1;
    }
    return options;
}

// The system: PAPPL's server options, the drivers, the document filter and
// the state file.  The filter is registered here: PAPPL looks filters up in
// the system, and one added later from a driver callback is not seen.
pappl_system_t *systemCallback(int numOptions, cups_option_t *options, void *data) {
    Application &app = *static_cast<Application *>(data);
    const auto option = [&](const char *name) { return cupsGetOption(name, numOptions, options); };
    // Before PAPPL makes a thread (capabilities are each thread's own):
    // the authentication process, forked while the server still has the
    // group shadow, alone checks passwords from here on; the server drops
    // shadow and then every capability, for itself and all it starts (with
    // the CAP_SETGID and CAP_SETPCAP a service is given for this alone; a
    // server run as root keeps its capabilities, which its children give
    // up).  auth-service=none leaves PAPPL's own rule (any local client
    // administers) and no process.
    const char *authService = option("auth-service");
    if (!authService) {
        authService = "login";
    }
    const bool authenticates = std::strcmp(authService, "none") != 0;
    if (authenticates && !inkband::printer::startAuthProcess(authService)) {
        std::fprintf(stderr, "%s: cannot start the authentication process: %s\n", app.baseName.c_str(),
                     std::strerror(errno));
        return nullptr;
    }
    const inkband::printer::ServerPrivileges privileges = inkband::printer::dropServerPrivileges();

    int port = 0;
    if (const char *value = option("server-port")) {
        char *end = nullptr;
        errno = 0;
        const long parsed = std::strtol(value, &end, 10);
        if (errno != 0 || *end != '\0' || parsed < 0 || parsed > 65535) {
            std::fprintf(stderr, "%s: bad server-port '%s'\n", app.baseName.c_str(), value);
            return nullptr;
        }
        port = static_cast<int>(parsed);
    }
    std::string spool;
    if (const char *value = option("spool-directory")) {
        spool = value;
    } else {
        spool = std::string(papplGetTempDir()) + "/" + app.baseName + std::to_string(getuid()) + ".d";
    }

    // Limits: jobs per printer (active, those waiting for a document among
    // them, and kept), how long a job waits for its document, the largest
    // image PAPPL decodes, and the largest file the server writes (a
    // spooled upload, an output): a write beyond it fails the job.
    long long activeJobs = app.limits.activeJobs, completedJobs = app.limits.completedJobs;
    long long documentWait = app.limits.documentWait, fileSize = 1LL << 30, imageSize = 256LL << 20;
    long long fileMode = 0640;
    // What a document's children (Ghostscript, paps) may take.
    inkband::frontend::ChildLimits children;
    long long cpuTime = children.cpuSeconds, memory = static_cast<long long>(children.memoryBytes),
              pages = children.pages;
    // Connections: in all, from one address, the time a request's headers
    // may take and the longest wait for its body; jobs waiting for their
    // document per client address and printer; failed logins per user or
    // address in a minute.
    inkband::printer::ConnectionLimits connections;
    long long maxClients = connections.total, perAddress = connections.perAddress;
    long long headerTimeout = connections.headerSeconds, bodyTimeout = connections.bodySeconds;
    long long waitingPerAddress = inkband::printer::JobLimits{}.waitingPerAddress, loginFailures = 5;
    if (!numberOption(app, "max-clients", option("max-clients"), 4, 32768, maxClients) ||
        !numberOption(app, "max-client-connections", option("max-client-connections"), 1, 32768, perAddress) ||
        !numberOption(app, "header-timeout", option("header-timeout"), 1, 3600, headerTimeout) ||
        !numberOption(app, "body-timeout", option("body-timeout"), 1, 3600, bodyTimeout) ||
        !numberOption(app, "max-client-waiting-jobs", option("max-client-waiting-jobs"), 1, 100000, waitingPerAddress) ||
        !numberOption(app, "max-login-failures", option("max-login-failures"), 1, 100000, loginFailures)) {
        return nullptr;
    }
    if (!numberOption(app, "max-active-jobs", option("max-active-jobs"), 1, 100000, activeJobs) ||
        !numberOption(app, "max-completed-jobs", option("max-completed-jobs"), 1, 100000, completedJobs) ||
        !numberOption(app, "document-wait", option("document-wait"), 1, 86400, documentWait) ||
        !numberOption(app, "max-file-size", option("max-file-size"), 4096, 1LL << 50, fileSize) ||
        !numberOption(app, "max-image-size", option("max-image-size"), 1 << 20, 1LL << 40, imageSize) ||
        !numberOption(app, "file-mode", option("file-mode"), 0, 0666, fileMode, 8) ||
        !numberOption(app, "document-cpu-time", option("document-cpu-time"), 1, 86400, cpuTime) ||
        !numberOption(app, "document-memory", option("document-memory"), 64LL << 20, 1LL << 40, memory) ||
        !numberOption(app, "document-pages", option("document-pages"), 1, 100000, pages)) {
        return nullptr;
    }
    children.cpuSeconds = static_cast<unsigned>(cpuTime);
    children.memoryBytes = static_cast<size_t>(memory);
    children.pages = static_cast<int>(pages);
    inkband::printer::setDocumentLimits(children);
    app.limits = {static_cast<int>(activeJobs), static_cast<int>(completedJobs), static_cast<int>(documentWait)};
    signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead
    const rlimit fileLimit{static_cast<rlim_t>(fileSize), static_cast<rlim_t>(fileSize)};
    setrlimit(RLIMIT_FSIZE, &fileLimit);

    inkband::printer::FileDeviceSettings devices;
    devices.directories = splitList(option("file-directories"));
    devices.mode = static_cast<unsigned>(fileMode);
    std::string error;
    if (!inkband::printer::setFileDevices(devices, error)) {
        std::fprintf(stderr, "%s: %s\n", app.baseName.c_str(), error.c_str());
        return nullptr;
    }

    // Administrators authenticate through PAM (HTTP Basic) and belong to
    // the admin group; printing stays open.
    const char *adminGroup = option("admin-group");
    if (!adminGroup) {
        adminGroup = getgrnam("lpadmin") ? "lpadmin" : "root";
    }
    const group *admins = getgrnam(adminGroup);
    if (!admins) {
        std::fprintf(stderr, "%s: no admin group '%s'\n", app.baseName.c_str(), adminGroup);
        return nullptr;
    }
    pappl_system_t *system =
        papplSystemCreate(serverOptions(option("server-options")), inkband::printer::systemName, port, "_print,_universal",
                          spool.c_str(), option("log-file"), logLevel(option("log-level")), nullptr, false);
    if (!system) {
        return nullptr;
    }
    papplSystemSetAdminGroup(system, adminGroup);
    if (privileges.keptShadow) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "This server, Ghostscript and paps keep the group shadow: it has no CAP_SETGID to drop it with.");
    }
    if (privileges.keptBounding) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "This server keeps capabilities in its bounding set: it has no CAP_SETPCAP to drop them with.");
    }
    if (authenticates) {
        papplLog(system, PAPPL_LOGLEVEL_INFO, "Passwords are checked by the authentication process, pid %d.",
                 static_cast<int>(inkband::printer::authProcessId()));
    }
    if (authenticates) {
        inkband::printer::setAuthorization(
            system, {authService, adminGroup, admins->gr_gid, static_cast<int>(loginFailures), 60});
    }
    inkband::printer::setConnectionLimits(
        system, {static_cast<int>(maxClients), static_cast<int>(perAddress), static_cast<int>(headerTimeout),
                 static_cast<int>(bodyTimeout)});
    inkband::printer::setJobLimits({static_cast<int>(waitingPerAddress), fileSize});
    if (const char *value = option("server-hostname")) {
        papplSystemSetHostName(system, value);
    }
    if (!option("private-server")) {
        // A server listens on the loopback interface unless told otherwise
        // (listen-hostname=* for every address).
        const char *listen = option("listen-hostname");
        if (!listen) {
            listen = "localhost";
        } else if (std::strcmp(listen, "*") == 0) {
            listen = nullptr;
        }
        papplSystemAddListeners(system, listen);
    }
    if (const char *value = option("local-socket")) {
        // A service under a user of its own has its socket where root's
        // client verbs do not look; the unit links this one there.
        if (value[0] != '/' || !papplSystemAddListeners(system, value)) {
            std::fprintf(stderr, "%s: cannot listen on local-socket '%s'\n", app.baseName.c_str(), value);
            papplSystemDelete(system);
            return nullptr;
        }
        app.extraSocket = value;
    }
    papplSystemSetMaxImageSize(system, static_cast<size_t>(imageSize), 0, 0);
    int drivers = 0;
    pappl_pr_driver_t *list = inkband::printer::driverList(&drivers);
    papplSystemSetPrinterDrivers(system, drivers, list, inkband::printer::autoAddCallback, printerCreated,
                                 driverCallback, &app);
    // PAPPL looks for a filter to the printer's own format first, so these
    // stand in for its JPEG and PNG filters: every document goes through the
    // front ends' readers and page placement, as with 'inkband encode'.
    for (int i = 0; i < inkband::printer::documentFormatCount; ++i) {
        papplSystemAddMIMEFilter(system, inkband::printer::documentFormats[i], "application/vnd.inkband",
                                 inkband::printer::documentFilter, &app);
    }
    inkband::printer::setUpWebInterface(system);
    inkband::printer::setTestPageFolder(spool);

    if (const char *value = option("state-file")) {
        app.stateFile = value;
    } else if (getuid() == 0) {
        app.stateFile = "/var/lib/" + app.baseName + ".state";
    } else if (const char *home = std::getenv("HOME")) {
        app.stateFile = std::string(home) + "/.config/" + app.baseName + ".state";
    } else {
        app.stateFile = std::string(papplGetTempDir()) + "/" + app.baseName + std::to_string(getuid()) + ".state";
    }
    // What a server that died left: jobs in flight end aborted, spool files
    // no job reads go, and job ids go on from the highest given.
    const inkband::printer::RecoveryReport recovered = inkband::printer::recoverState(app.stateFile, spool);
    inkband::printer::setJobIdFile(app.stateFile + ".job-ids");
    papplSystemLoadState(system, app.stateFile.c_str());
    if (recovered.aborted > 0 || recovered.removed > 0) {
        papplLog(system, PAPPL_LOGLEVEL_WARN, "Recovered: %d jobs in flight aborted, %d stale spool files removed.",
                 recovered.aborted, recovered.removed);
    }
    papplSystemIteratePrinters(system, limitPrinter, &app);
    papplSystemSetSaveCallback(system, saveState, &app);
    papplSystemSetEventCallback(system, systemEvent, &app);
    papplSystemAddTimerCallback(system, std::time(nullptr), 0, startTimer, &app);
    papplSystemAddTimerCallback(system, 0, 1, saveTimer, &app);
    return system;
}

} // namespace

int main(int argc, char *argv[]) {
    static Application app;
    const char *slash = std::strrchr(argv[0], '/');
    app.baseName = slash ? slash + 1 : argv[0];
    // The local socket as PAPPL names it: /run/NAME.sock for root, in the
    // temporary directory with the user id otherwise.
    app.socketPath = getuid() == 0 ? "/run/" + app.baseName + ".sock"
                                   : std::string(papplGetTempDir()) + "/" + app.baseName + std::to_string(getuid()) +
                                         ".sock";
    if (!inkband::printer::queueFindsPappl()) {
        std::fprintf(stderr, "%s: this PAPPL lacks functions the printers' job queues call (built for PAPPL 1.3)\n",
                     app.baseName.c_str());
        return 1;
    }
    inkband::printer::registerDevices();
    int drivers = 0;
    pappl_pr_driver_t *list = inkband::printer::driverList(&drivers);
    const int status =
        papplMainloop(argc, argv, INKBAND_VERSION, "inkband printer application", drivers, list,
                      inkband::printer::autoAddCallback, driverCallback, nullptr, nullptr, systemCallback, nullptr, &app);
    if (app.started) {
        // Only a server that ran has sockets of its own.
        unlink(app.socketPath.c_str());
        if (!app.extraSocket.empty()) {
            unlink(app.extraSocket.c_str());
        }
    }
    return status;
}
