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
// ~/.config/NAME.state otherwise).
#include <pappl/pappl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers.h"
#include "document_filter.h"
#include "raster_job.h"
#include "web_interface.h"

#ifndef INKBAND_VERSION
#define INKBAND_VERSION "0.0.0"
#endif

namespace {

struct Application {
    std::string baseName;
    std::string stateFile;
    std::atomic<bool> savePending{false};
};

// PAPPL 1.3 can deadlock when it saves its state while a PWG raster job is
// turned away from a busy printer (the save holds the system lock and waits
// for the printer's; the refusal holds the printer's and waits for the
// system's).  Saves are therefore put off while jobs print and made by a
// timer once none does.
bool saveState(pappl_system_t *system, void *data) {
    Application &app = *static_cast<Application *>(data);
    if (inkband::printer::activeJobs() > 0) {
        app.savePending = true;
        return true;
    }
    app.savePending = false;
    return papplSystemSaveState(system, app.stateFile.c_str());
}

bool saveTimer(pappl_system_t *system, void *data) {
    Application &app = *static_cast<Application *>(data);
    if (app.savePending && inkband::printer::activeJobs() == 0) {
        saveState(system, data);
    }
    return true; // keep the timer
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
    pappl_soptions_t options = PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE;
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
    pappl_system_t *system = papplSystemCreate(serverOptions(option("server-options")), inkband::printer::systemName,
                                               port, "_print,_universal", spool.c_str(), option("log-file"),
                                               logLevel(option("log-level")), option("auth-service"), false);
    if (!system) {
        return nullptr;
    }
    if (const char *value = option("admin-group")) {
        papplSystemSetAdminGroup(system, value);
    }
    if (const char *value = option("server-hostname")) {
        papplSystemSetHostName(system, value);
    }
    if (!option("private-server")) {
        papplSystemAddListeners(system, option("listen-hostname"));
    }
    int drivers = 0;
    pappl_pr_driver_t *list = inkband::printer::driverList(&drivers);
    papplSystemSetPrinterDrivers(system, drivers, list, inkband::printer::autoAddCallback,
                                 inkband::printer::printerCreated, inkband::printer::driverCallback, &app);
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
    papplSystemLoadState(system, app.stateFile.c_str());
    papplSystemSetSaveCallback(system, saveState, &app);
    papplSystemAddTimerCallback(system, 0, 1, saveTimer, &app);
    return system;
}

} // namespace

int main(int argc, char *argv[]) {
    static Application app;
    const char *slash = std::strrchr(argv[0], '/');
    app.baseName = slash ? slash + 1 : argv[0];
    int drivers = 0;
    pappl_pr_driver_t *list = inkband::printer::driverList(&drivers);
    return papplMainloop(argc, argv, INKBAND_VERSION, "inkband printer application", drivers, list,
                         inkband::printer::autoAddCallback,
                         inkband::printer::driverCallback, nullptr, nullptr, systemCallback, nullptr, &app);
}
