// The printer application's device schemes: `file://` confined to the
// directories the administrator names at start, every job in a file of its
// own; DNS-SD device search only while a DNS-SD daemon answers.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace inkband::printer {

struct FileDeviceSettings {
    std::vector<std::string> directories; // absolute paths, symbolic links resolved
    unsigned mode = 0640;                 // of every output file
};

// Registers the schemes; called once, before PAPPL opens or lists any
// device (the client verbs list devices themselves).
void registerDevices();

// The server's file device settings.  Stale partial outputs of a server that
// died are removed from the directories.  Returns false (with a message)
// when a directory is unusable.
bool setFileDevices(const FileDeviceSettings &settings, std::string &error);

// Whether a device URI may be given to a printer: `file://` only for a
// directory inside the allowed ones, reached without symbolic links.
bool deviceUriAllowed(const char *uri, std::string &why);

// A rendered job starts on the device: from now on its output is kept only
// when deviceJobEnded says so.
void deviceJobStarted(pappl_device_t *device);

// The job on the device has ended, all its bytes written: `ok` names its
// output after the job id at once; otherwise the partial file goes when the
// device is closed.
void deviceJobEnded(pappl_device_t *device, int jobId, bool ok);

// The printer is deleted with its job's device still open (PAPPL 1.3 never
// closes it then): its file output is closed now and its partial file goes.
void deviceAbandoned(pappl_device_t *device);

// Removes the outputs named after the job (JOBID-NAME.prn) from the
// directory of a `file://` device inside the allowed ones; returns how many.
int removeJobOutputs(const char *deviceUri, int jobId);

// Whether a DNS-SD daemon answers on this host.
bool dnssdAvailable();

} // namespace inkband::printer
