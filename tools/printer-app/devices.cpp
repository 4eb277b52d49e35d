#include "devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <cstring>
#include <string>
#include <vector>

// PAPPL adds its own schemes only when none is registered yet, and a scheme
// once registered is never replaced; these add the ones it would, so that
// the schemes registered here first stand in for PAPPL's.
extern "C" void _papplDeviceAddNetworkSchemes(void);
extern "C" void _papplDeviceAddUSBScheme(void);

namespace inkband::printer {
namespace {

FileDeviceSettings fileSettings;
std::atomic<unsigned> partialCount{0};
std::mutex outputsLock;
std::set<const void *> outputs; // the device data that are FileOutputs
constexpr const char *partialPrefix = ".inkband-partial-";

// One open `file://` output: the partial file in its directory, named at
// the end after the job.
struct FileOutput {
    int dir = -1;
    int fd = -1;
    std::string partial; // name in `dir`
    std::string jobName;
    int jobId = 0;
    bool rendered = false; // a rendered job: kept only when it ended well
    bool writeFailed = false;
    long long written = 0; // bytes
};

// The path's components; false for a relative path or one with ".", ".."
// or an empty component.
bool components(const std::string &path, std::vector<std::string> &parts) {
    parts.clear();
    if (path.empty() || path[0] != '/') {
        return false;
    }
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") {
            return false;
        }
        if (!part.empty()) {
            parts.push_back(part);
        } else if (end != path.size()) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Opens a directory one component at a time, following no symbolic link.
int openDirectoryNoFollow(const std::vector<std::string> &parts) {
    int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string &part : parts) {
        if (fd < 0) {
            break;
        }
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    return fd;
}

bool under(const std::vector<std::string> &path, const std::vector<std::string> &directory) {
    return path.size() >= directory.size() && std::equal(directory.begin(), directory.end(), path.begin());
}

// The directory a `file://` URI names, checked against the allowed ones.
bool fileDirectory(const char *uri, std::vector<std::string> &parts, std::string &why) {
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), userpass, sizeof(userpass), host,
                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
        why = "bad URI";
        return false;
    }
    if (host[0] && std::strcmp(host, "localhost") != 0) {
        why = "a file device names no host";
        return false;
    }
    if (std::strchr(resource, '?')) {
        why = "a file device takes no options";
        return false;
    }
    if (!components(resource, parts)) {
        why = "the path must be absolute, without '.' or '..'";
        return false;
    }
    for (const std::string &allowed : fileSettings.directories) {
        std::vector<std::string> directory;
        if (components(allowed, directory) && under(parts, directory)) {
            return true;
        }
    }
    why = fileSettings.directories.empty() ? "file devices are not enabled (file-directories)"
                                           : "not inside the directories allowed for file devices (file-directories)";
    return false;
}

// The job's name as a file name: letters, digits, '-', '_' and '.', at most
// 64 of them, never starting with a dot.
std::string safeName(const char *name) {
    std::string out;
    for (const char *p = name ? name : ""; *p && out.size() < 64; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        out += plain ? static_cast<char>(c) : '_';
    }
    if (out.empty() || out[0] == '.') {
        out.insert(out.begin(), '_');
    }
    return out;
}

bool fileOpen(pappl_device_t *device, const char *uri, const char *name) {
    std::vector<std::string> parts;
    std::string why;
    if (!fileDirectory(uri, parts, why)) {
        papplDeviceError(device, "Refused file device '%s': %s.", uri, why.c_str());
        return false;
    }
    auto *output = new FileOutput;
    output->jobName = name ? name : "";
    output->dir = openDirectoryNoFollow(parts);
    if (output->dir < 0) {
        papplDeviceError(device, "Unable to open the directory of '%s' (no symbolic link is followed): %s", uri,
                         std::strerror(errno));
        delete output;
        return false;
    }
    for (int attempt = 0; attempt < 100 && output->fd < 0; ++attempt) {
        output->partial = partialPrefix + std::to_string(getpid()) + "-" + std::to_string(++partialCount);
        output->fd = openat(output->dir, output->partial.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileSettings.mode);
        if (output->fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (output->fd < 0) {
        papplDeviceError(device, "Unable to create a file in '%s': %s", uri, std::strerror(errno));
        close(output->dir);
        delete output;
        return false;
    }
    fchmod(output->fd, fileSettings.mode); // the umask does not narrow the configured mode
    {
        const std::lock_guard<std::mutex> lock(outputsLock);
        outputs.insert(output);
    }
    papplDeviceSetData(device, output);
    return true;
}

// The finished output under its own name, never over another file.
void keep(FileOutput &output, pappl_device_t *device) {
    const std::string base = (output.jobId > 0 ? std::to_string(output.jobId) + "-" : std::string("job-")) +
                             safeName(output.jobName.c_str());
    for (int n = 1; n < 1000; ++n) {
        std::string name = base;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += ".prn";
        if (linkat(output.dir, output.partial.c_str(), output.dir, name.c_str(), 0) == 0) {
            return;
        }
        if (errno != EEXIST) {
            papplDeviceError(device, "Unable to name the output '%s': %s", name.c_str(), std::strerror(errno));
            return;
        }
    }
}

// Closes the output and removes its partial file (once named, the output
// has a name of its own).
void closeOutput(FileOutput *output) {
    close(output->fd);
    unlinkat(output->dir, output->partial.c_str(), 0);
    close(output->dir);
    delete output;
}

void fileClose(pappl_device_t *device) {
    auto *output = static_cast<FileOutput *>(papplDeviceGetData(device));
    if (!output) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(outputsLock);
        outputs.erase(output);
    }
    // A rendered job's output was named when the job ended well; a document
    // sent as it is (no raster callbacks) is kept when it wrote something
    // and every write went through.  Whatever is left partial goes.
    if (!output->rendered && output->written > 0 && !output->writeFailed && fsync(output->fd) == 0) {
        keep(*output, device);
    }
    closeOutput(output);
    papplDeviceSetData(device, nullptr);
}

ssize_t fileWrite(pappl_device_t *device, const void *buffer, size_t bytes) {
    auto *output = static_cast<FileOutput *>(papplDeviceGetData(device));
    if (!output) {
        return -1;
    }
    const char *data = static_cast<const char *>(buffer);
    size_t left = bytes;
    while (left > 0) {
        const ssize_t written = write(output->fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            output->writeFailed = true;
            papplDeviceError(device, "Unable to write the output file: %s", std::strerror(errno));
            return -1;
        }
        data += written;
        left -= static_cast<size_t>(written);
        output->written += written;
    }
    return static_cast<ssize_t>(bytes);
}

// Without a DNS-SD daemon PAPPL's DNS-SD search fails an assertion in the
// client library; this stands in for it: no device found, none opened.
bool noDnssdList(pappl_device_cb_t, void *, pappl_deverror_cb_t, void *) { return false; }

bool noDnssdOpen(pappl_device_t *device, const char *uri, const char *) {
    papplDeviceError(device, "Unable to open '%s': no DNS-SD daemon was running when the server started.", uri);
    return false;
}

void noDnssdClose(pappl_device_t *) {}
ssize_t noDnssdRead(pappl_device_t *, void *, size_t) { return -1; }
ssize_t noDnssdWrite(pappl_device_t *, const void *, size_t) { return -1; }

// Removes the partial files a server that died left in a directory and
// the directories below it (the devices' own), following no symbolic link.
void removeStalePartials(int directory, int depth) {
    DIR *dir = fdopendir(directory);
    if (!dir) {
        close(directory);
        return;
    }
    const size_t prefix = std::strlen(partialPrefix);
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strncmp(name, partialPrefix, prefix) == 0) {
            unlinkat(dirfd(dir), name, 0);
        } else if (depth > 0 && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            const int below = openat(dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (below >= 0) {
                removeStalePartials(below, depth - 1);
            }
        }
    }
    closedir(dir);
}

} // namespace

bool dnssdAvailable() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/run/avahi-daemon/socket", sizeof(address.sun_path) - 1);
    const bool answered = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    close(fd);
    return answered;
}

void registerDevices() {
    papplDeviceAddScheme("file", PAPPL_DEVTYPE_FILE, nullptr, fileOpen, fileClose, nullptr, fileWrite, nullptr,
                         nullptr);
    if (!dnssdAvailable()) {
        papplDeviceAddScheme("dnssd", PAPPL_DEVTYPE_DNS_SD, noDnssdList, noDnssdOpen, noDnssdClose, noDnssdRead,
                             noDnssdWrite, nullptr, nullptr);
    }
    _papplDeviceAddNetworkSchemes();
    _papplDeviceAddUSBScheme();
}

bool setFileDevices(const FileDeviceSettings &settings, std::string &error) {
    fileSettings = settings;
    for (std::string &directory : fileSettings.directories) {
        char resolved[PATH_MAX];
        struct stat info;
        if (!realpath(directory.c_str(), resolved) || stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) {
            error = "file-directories: '" + directory + "' is not a directory";
            return false;
        }
        directory = resolved;
        removeStalePartials(open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC), 4);
    }
    return true;
}

bool deviceUriAllowed(const char *uri, std::string &why) {
    if (!uri || std::strncmp(uri, "file:", 5) != 0) {
        return true; // the other schemes as PAPPL has them
    }
    std::vector<std::string> parts;
    if (!fileDirectory(uri, parts, why)) {
        return false;
    }
    const int fd = openDirectoryNoFollow(parts);
    if (fd < 0) {
        why = std::string("not a directory reached without symbolic links (") + std::strerror(errno) + ")";
        return false;
    }
    close(fd);
    return true;
}

int removeJobOutputs(const char *deviceUri, int jobId) {
    std::vector<std::string> parts;
    std::string why;
    if (!deviceUri || std::strncmp(deviceUri, "file:", 5) != 0 || jobId <= 0 || !fileDirectory(deviceUri, parts, why)) {
        return 0;
    }
    const int fd = openDirectoryNoFollow(parts);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return 0;
    }
    const std::string prefix = std::to_string(jobId) + "-";
    int removed = 0;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".prn") == 0 && unlinkat(dirfd(dir), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

namespace {

// The device's file output, or null for a device of another scheme.
FileOutput *fileOutputOf(pappl_device_t *device) {
    if (!device) {
        return nullptr;
    }
    void *data = papplDeviceGetData(device);
    const std::lock_guard<std::mutex> lock(outputsLock);
    return outputs.count(data) != 0 ? static_cast<FileOutput *>(data) : nullptr;
}

} // namespace

void deviceAbandoned(pappl_device_t *device) {
    void *data = device ? papplDeviceGetData(device) : nullptr;
    {
        const std::lock_guard<std::mutex> lock(outputsLock);
        if (outputs.erase(data) == 0) return;
    }
    closeOutput(static_cast<FileOutput *>(data));
    papplDeviceSetData(device, nullptr);
}

void deviceJobStarted(pappl_device_t *device) {
    if (FileOutput *output = fileOutputOf(device)) {
        output->rendered = true;
    }
}

void deviceJobEnded(pappl_device_t *device, int jobId, bool ok) {
    FileOutput *output = fileOutputOf(device);
    if (!output) {
        return;
    }
    // Named now, before PAPPL tells the client that the job is done.
    output->jobId = jobId;
    if (!ok || output->writeFailed) {
        return;
    }
    papplDeviceFlush(device); // what PAPPL still buffers, into the file
    if (!output->writeFailed && fsync(output->fd) == 0) {
        keep(*output, device);
    }
}

} // namespace inkband::printer
