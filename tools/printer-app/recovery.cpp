#include "recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "devices.h"

namespace inkband::printer {
namespace {

// Job states as IPP numbers them.
constexpr int pending = 3, held = 4, processing = 5, stopped = 6, aborted = 8;

using JobKey = std::pair<int, int>; // printer id, job id

// The value of NAME="..." on a state line (its quotes and backslashes
// unescaped), or false.
bool field(const std::string &line, const std::string &name, std::string &value) {
    // The leading space keeps a name from matching the tail of a longer one, and the bare quote
    // keeps it from matching text inside a value, where quotes carry a backslash.
    const std::string key = " " + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        return false;
    }
    value.clear();
    for (size_t i = at + key.size(); i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            return true;
        } else {
            value += line[i];
        }
    }
    // The closing quote never came, as on a line cut by a break: value holds what was read so far,
    // but the field counts as missing.
    return false;
}

// A missing field and one without digits both give 0. recoverState builds on that: an id of 0 is
// refused, and a state of 0 counts as a job still waiting.
int number(const std::string &line, const std::string &name) {
    std::string value;
    return field(line, name, value) ? std::atoi(value.c_str()) : 0;
}

// Sets NAME="VALUE" on a state line, replacing the one it has.
void setField(std::string &line, const std::string &name, const std::string &value) {
    const std::string key = " " + name + "=\"";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
        // A new field goes before a closing '>' or else at the very end. The line must not be
        // empty, and the value is written without escaping; the callers here pass digits only.
        const size_t end = line.back() == '>' ? line.size() - 1 : line.size();
        line.insert(end, key + value + "\"");
        return;
    }
    size_t close = at + key.size();
    // An escaped character is stepped over with its backslash, so that an escaped quote is not
    // taken for the end of the value.
    while (close < line.size() && line[close] != '"') {
        close += line[close] == '\\' ? 2 : 1;
    }
    line.replace(at, close + 1 - at, key + value + "\"");
}

// The spool directory's job files (PAPPL names them pPPPPPjJJJJJJJJJ-NAME.EXT).
std::map<JobKey, std::vector<std::string>> spoolFiles(const std::string &directory) {
    std::map<JobKey, std::vector<std::string>> files;
    DIR *dir = opendir(directory.c_str());
    if (!dir) {
        return files;
    }
    while (const dirent *entry = readdir(dir)) {
        int printer = 0, job = 0, length = 0;
        // %n is not counted in sscanf's result, so 2 means both numbers were read, and a length
        // above 0 means the dash after them matched too. "p00001j000000007-a.pdf" gives printer 1,
        // job 7 and length 17; "p1j7" also returns 2 but leaves length at 0.
        if (std::sscanf(entry->d_name, "p%5dj%9d-%n", &printer, &job, &length) == 2 && length > 0) {
            files[{printer, job}].push_back(directory + "/" + entry->d_name);
        }
    }
    closedir(dir);
    return files;
}

// A job the state never heard of (the server died before it saved it),
// known from its spool file: listed again as aborted.
std::string abortedJobLine(int id, const std::string &path, const std::string &now) {
    const std::string file = path.substr(path.rfind('/') + 1);
    const size_t dash = file.find('-');
    const size_t dot = file.rfind('.');
    // The first dash ends the id part and the last dot starts the extension, so
    // "p00001j000000007-my-file.v2.pdf" gives the name "my-file.v2" and the extension "pdf".
    const std::string name = dash != std::string::npos && dot != std::string::npos && dot > dash
                                 ? file.substr(dash + 1, dot - dash - 1)
                                 : std::string("job");
    const std::string extension = dot != std::string::npos ? file.substr(dot + 1) : std::string();
    static const std::pair<const char *, const char *> formats[] = {
        {"pdf", "application/pdf"}, {"png", "image/png"},   {"jpg", "image/jpeg"},
        {"pwg", "image/pwg-raster"}, {"urf", "image/urf"}, {"ps", "application/postscript"}};
    std::string format = "application/octet-stream";
    for (const auto &[ext, type] : formats) {
        if (extension == ext) {
            format = type;
        }
    }
    // The line carries the id, name, username and format that recoverState demands of a job line,
    // so it passes that check at a later start. The real times are not known; both are set to the
    // time of recovery.
    return "Job id=\"" + std::to_string(id) + "\" name=\"" + name + "\" username=\"unknown\" format=\"" + format +
           "\" state=\"" + std::to_string(aborted) + "\" created=\"" + now + "\" completed=\"" + now + "\"";
}

bool hasExtension(const std::string &path, const char *extension) {
    const std::string tail = std::string(".") + extension;
    return path.size() > tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}


// The reserved ids: "PRINTER-ID HIGHEST-RESERVED" lines.
std::map<int, int> readReservations(const std::string &path) {
    std::map<int, int> reserved;
    std::ifstream in(path);
    int printer = 0, id = 0;
    while (in >> printer >> id) {
        reserved[printer] = std::max(reserved[printer], id);
    }
    return reserved;
}

struct Reservations {
    std::mutex lock;
    std::string path;
    std::map<int, int> reserved;
};

Reservations &reservations() {
    static Reservations instance;
    return instance;
}

constexpr int reservedAhead = 16; // ids put on disk at a time

// Written whole to a new file, flushed to the disk, then renamed over the old.
bool writeReservations(const std::string &path, const std::map<int, int> &reserved) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::string text;
    for (const auto &[printer, id] : reserved) {
        text += std::to_string(printer) + " " + std::to_string(id) + "\n";
    }
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

void setJobIdFile(const std::string &path) {
    Reservations &r = reservations();
    const std::lock_guard<std::mutex> lock(r.lock);
    r.path = path;
    r.reserved = readReservations(path);
}

void reserveJobId(int printerId, int jobId) {
    Reservations &r = reservations();
    const std::lock_guard<std::mutex> lock(r.lock);
    if (r.path.empty() || jobId < r.reserved[printerId]) return;
    r.reserved[printerId] = jobId + reservedAhead;
    writeReservations(r.path, r.reserved);
}

RecoveryReport recoverState(const std::string &stateFile, const std::string &spoolDirectory) {
    RecoveryReport report;
    std::map<JobKey, std::vector<std::string>> files = spoolFiles(spoolDirectory);
    std::vector<std::string> lines;
    {
        std::ifstream in(stateFile);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
    }

    std::set<JobKey> keep; // the jobs whose files are read again
    std::map<int, int> highest;    // printer id: its highest job id seen
    std::map<int, size_t> nextLine; // printer id: its NextJobId line
    std::map<int, size_t> endLine;  // printer id: the line that closes its block
    std::set<JobKey> listed;        // the jobs the state has
    for (const auto &[key, names] : files) {
        highest[key.first] = std::max(highest[key.first], key.second);
    }
    for (const auto &[id, reserved] : readReservations(stateFile + ".job-ids")) {
        highest[id] = std::max(highest[id], reserved);
    }
    std::map<int, std::string> deviceOf; // printer id: its device URI
    std::vector<JobKey> ended;           // the jobs ended aborted here
    int printer = 0;
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string &line = lines[i];
        if (line.rfind("<Printer ", 0) == 0) {
            printer = number(line, "id");
            field(line, "uri", deviceOf[printer]);
        } else if (line.rfind("</Printer>", 0) == 0) {
            endLine[printer] = i;
        } else if (line.rfind("NextJobId ", 0) == 0) {
            nextLine[printer] = i;
        } else if (line.rfind("Job ", 0) == 0) {
            // A line PAPPL would refuse (a job name with a line break in it
            // splits its line in two) ends its reading of the printer: it goes.
            std::string value;
            highest[printer] = std::max(highest[printer], number(line, "id"));
            if (!field(line, "id", value) || !field(line, "name", value) || !field(line, "username", value) ||
                !field(line, "format", value) || number(line, "id") <= 0) {
                line.clear();
                report.changed = true;
                continue;
            }
            const int id = number(line, "id");
            const int state = number(line, "state");
            highest[printer] = std::max(highest[printer], id);
            const JobKey key{printer, id};
            listed.insert(key);
            std::string document;
            struct stat info;
            const auto known = files.find(key);
            const bool attributes =
                known != files.end() && std::any_of(known->second.begin(), known->second.end(),
                                                    [](const std::string &f) { return hasExtension(f, "ipp"); });
            const bool readable = field(line, "filename", document) && stat(document.c_str(), &info) == 0;
            const bool waiting = state == pending || state == held || state == 0;
            if (waiting && readable && attributes) {
                keep.insert(key); // prints again
            } else if (waiting || state == processing || state == stopped) {
                setField(line, "state", std::to_string(aborted));
                if (!field(line, "completed", document)) {
                    setField(line, "completed", now);
                }
                ++report.aborted;
                report.changed = true;
                ended.push_back(key);
            } else if (known != files.end()) {
                keep.insert(key); // an ended job's files are PAPPL's to clean
            }
        }
    }
    for (const auto &[id, index] : nextLine) {
        const int next = std::atoi(lines[index].c_str() + 10);
        if (next <= highest[id]) {
            lines[index] = "NextJobId " + std::to_string(highest[id] + 1);
            report.changed = true;
        }
    }
    // The jobs only their spool files tell of, listed at the end of their
    // printer's block (from the last block up, so that the line numbers
    // still hold).
    std::map<size_t, std::vector<std::string>, std::greater<size_t>> inserts;
    for (const auto &[key, names] : files) {
        const auto end = endLine.find(key.first);
        if (listed.count(key) == 0 && end != endLine.end() && !names.empty()) {
            const auto document = std::find_if(names.begin(), names.end(),
                                               [](const std::string &f) { return !hasExtension(f, "ipp"); });
            inserts[end->second].push_back(abortedJobLine(key.second, document != names.end() ? *document : names[0], now));
            ended.push_back(key);
            ++report.aborted;
            report.changed = true;
        }
    }
    for (const auto &[at, added] : inserts) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    }
    for (const auto &[key, names] : files) {
        if (keep.count(key) == 0) {
            for (const std::string &name : names) {
                report.removed += unlink(name.c_str()) == 0 ? 1 : 0;
            }
        }
    }
    // A job that ended aborted here may have named its output before the
    // server died: it goes, as the output of any job that did not end well.
    for (const JobKey &key : ended) {
        const auto device = deviceOf.find(key.first);
        if (device != deviceOf.end()) {
            report.removed += removeJobOutputs(device->second.c_str(), key.second);
        }
    }
    if (report.changed) {
        const std::string temporary = stateFile + ".recovered";
        {
            std::ofstream out(temporary, std::ios::trunc);
            for (const std::string &line : lines) {
                if (!line.empty()) {
                    out << line << '\n';
                }
            }
            if (!out.flush()) {
                unlink(temporary.c_str());
                return report;
            }
        }
        if (std::rename(temporary.c_str(), stateFile.c_str()) != 0) {
            unlink(temporary.c_str());
        }
    }
    return report;
}

} // namespace inkband::printer
