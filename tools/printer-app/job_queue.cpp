#include "job_queue.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "own_definition.h"

// PAPPL's functions that the queue stands in for or calls.  Those defined
// below are found before PAPPL's own (the library calls them through its
// procedure linkage table); PAPPL's are looked up behind them.
extern "C" {
void *_papplJobProcess(pappl_job_t *job);
void _papplPrinterCheckJobs(pappl_printer_t *printer);
void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client);
void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job);
void _papplClientFlushDocumentData(pappl_client_t *client);
}

namespace inkband::printer {
namespace {

struct Queue {
    std::mutex lock; // held while a job starts, and by what must not overlap a start
    std::condition_variable started;
    std::atomic<pappl_job_t *> starting{nullptr}; // picked, not yet reported processing
    bool busy = false;          // a job between its start and its end
    bool deleted = false;       // PAPPL has deleted the printer (or is about to)
    bool deletePending = false; // to be deleted once its job has ended
    bool deleteOnTick = false;  // ... by the timer (a streamed job's client still holds it)
};

std::mutex flightLock;
int jobsInFlight = 0;

void takeOff() {
    const std::lock_guard<std::mutex> lock(flightLock);
    ++jobsInFlight;
}

void land() {
    const std::lock_guard<std::mutex> lock(flightLock);
    --jobsInFlight;
}

std::mutex registryLock;
std::map<pappl_printer_t *, std::shared_ptr<Queue>> queues;

std::shared_ptr<Queue> queueOf(pappl_printer_t *printer) {
    const std::lock_guard<std::mutex> lock(registryLock);
    const auto found = queues.find(printer);
    return found != queues.end() ? found->second : nullptr;
}

using RasterFunction = void (*)(pappl_job_t *, pappl_client_t *);
using CopyFunction = void (*)(pappl_client_t *, pappl_job_t *);
using CancelFunction = void (*)(pappl_job_t *);
using HoldFunction = bool (*)(pappl_job_t *, const char *, const char *, time_t);
using DeleteFunction = void (*)(pappl_printer_t *);

const RasterFunction papplProcessRaster = librarysOwn<RasterFunction>("_papplJobProcessRaster");
const CopyFunction papplCopyDocument = librarysOwn<CopyFunction>("_papplJobCopyDocumentData");

// The streamed raster job whose client's thread holds its printer, from
// before PAPPL's own busy check until the job has been processed.
thread_local pappl_job_t *claimedRaster = nullptr;
const CancelFunction papplCancel = librarysOwn<CancelFunction>("papplJobCancel");
const HoldFunction papplHold = librarysOwn<HoldFunction>("papplJobHold");
const DeleteFunction papplDelete = librarysOwn<DeleteFunction>("papplPrinterDelete");

// How long a start waits for PAPPL to report the job processing (it takes
// the printer's lock first; nothing holds that long).
constexpr auto startWait = std::chrono::seconds(30);

// The next job: pending with its document, the highest job-priority first,
// then the lowest job id (the oldest).
struct Pick {
    pappl_job_t *job = nullptr;
    int priority = 0;
    int id = 0;
};

void considerJob(pappl_job_t *job, void *data) {
    Pick &pick = *static_cast<Pick *>(data);
    if (papplJobGetState(job) != IPP_JSTATE_PENDING || papplJobGetFilename(job) == nullptr) {
        return; // held, printing, or a streamed raster job not yet started
    }
    ipp_attribute_t *attr = papplJobGetAttribute(job, "job-priority");
    const int priority = attr ? ippGetInteger(attr, 0) : 50;
    const int id = papplJobGetID(job);
    if (!pick.job || priority > pick.priority || (priority == pick.priority && id < pick.id)) {
        pick = {job, priority, id};
    }
}

struct Run {
    std::shared_ptr<Queue> queue;
    pappl_printer_t *printer;
    pappl_job_t *job;
};

// The end of a job: the printer is free again, or deleted when it was asked
// to be while the job ran.
void jobEnded(Queue &queue, pappl_printer_t *printer, bool streamed) {
    bool deleteNow = false, pending = false;
    {
        const std::lock_guard<std::mutex> lock(queue.lock);
        queue.busy = false;
        land();
        pending = queue.deletePending;
        if (pending && streamed) {
            queue.deleteOnTick = true;
        } else if (pending) {
            queue.deleted = deleteNow = true;
        }
    }
    if (deleteNow) {
        papplDelete(printer);
    } else if (!pending) {
        _papplPrinterCheckJobs(printer);
    }
}

void *runJob(void *data) {
    const std::unique_ptr<Run> run(static_cast<Run *>(data));
    _papplJobProcess(run->job);
    jobEnded(*run->queue, run->printer, false);
    return nullptr;
}

} // namespace

bool whenNoJobInFlight(const std::function<void()> &save) {
    const std::lock_guard<std::mutex> lock(flightLock);
    if (jobsInFlight > 0) return false;
    save();
    return true;
}

bool queueFindsPappl() {
    return papplProcessRaster && papplCopyDocument && papplCancel && papplHold && papplDelete;
}

void queueCreated(pappl_printer_t *printer) {
    const std::lock_guard<std::mutex> lock(registryLock);
    queues[printer] = std::make_shared<Queue>();
}

void queueDeleted(pappl_printer_t *printer, pappl_pr_driver_data_t *) {
    std::shared_ptr<Queue> queue;
    {
        const std::lock_guard<std::mutex> lock(registryLock);
        const auto found = queues.find(printer);
        if (found == queues.end()) return;
        queue = found->second;
        queues.erase(found);
    }
    // Called inside the deletion (papplPrinterDelete below holds the lock
    // then) or as the system ends; either way nothing starts any more.
    queue->deleted = true;
}

void queueEvent(pappl_system_t *, pappl_printer_t *printer, pappl_job_t *job, pappl_event_t event, void *) {
    if (!job || !printer || !(event & PAPPL_EVENT_JOB_STATE_CHANGED)) return;
    // PAPPL holds the printer's and the job's locks here: nothing of theirs
    // is asked for.
    const std::shared_ptr<Queue> queue = queueOf(printer);
    if (queue && queue->starting.load() == job) {
        const std::lock_guard<std::mutex> lock(queue->lock);
        queue->starting = nullptr;
        queue->started.notify_all();
    }
}

namespace {

// A held job whose hold has run out: its job-hold-until-time has come, or
// the period its job-hold-until names has begun (day-time 6:00 to 18:00,
// evening and night 18:00 to 6:00, second-shift from 16:00, third-shift to
// 8:00, weekend Saturday and Sunday, local time).  Held indefinitely, or
// by a Hold-Job without a time, it waits for Release-Job.
bool holdIsOver(pappl_job_t *job, time_t now) {
    if (papplJobGetState(job) != IPP_JSTATE_HELD ||
        !(papplJobGetReasons(job) & PAPPL_JREASON_JOB_HOLD_UNTIL_SPECIFIED)) {
        return false;
    }
    if (ipp_attribute_t *time = papplJobGetAttribute(job, "job-hold-until-time")) {
        return ippDateToTime(ippGetDate(time, 0)) <= now;
    }
    ipp_attribute_t *period = papplJobGetAttribute(job, "job-hold-until");
    const char *until = period ? ippGetString(period, 0, nullptr) : nullptr;
    if (!until) return false;
    struct tm local;
    localtime_r(&now, &local);
    const int hour = local.tm_hour;
    if (std::strcmp(until, "day-time") == 0) return hour >= 6 && hour < 18;
    if (std::strcmp(until, "evening") == 0 || std::strcmp(until, "night") == 0) return hour >= 18 || hour < 6;
    if (std::strcmp(until, "second-shift") == 0) return hour >= 16;
    if (std::strcmp(until, "third-shift") == 0) return hour < 8;
    if (std::strcmp(until, "weekend") == 0) return local.tm_wday == 0 || local.tm_wday == 6;
    return false;
}

struct DueHolds {
    time_t now;
    std::vector<pappl_job_t *> jobs;
};

void considerHold(pappl_job_t *job, void *data) {
    DueHolds &due = *static_cast<DueHolds *>(data);
    if (holdIsOver(job, due.now)) due.jobs.push_back(job);
}

} // namespace

void queueTick(pappl_system_t *) {
    std::vector<std::pair<pappl_printer_t *, std::shared_ptr<Queue>>> due;
    {
        const std::lock_guard<std::mutex> lock(registryLock);
        for (const auto &[printer, queue] : queues) due.emplace_back(printer, queue);
    }
    for (auto &[printer, queue] : due) {
        DueHolds holds{std::time(nullptr), {}};
        papplPrinterIterateActiveJobs(printer, considerHold, &holds, 1, 0);
        for (pappl_job_t *job : holds.jobs) {
            papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Released: its hold has run out.");
            papplJobRelease(job, nullptr); // which looks for the printer's next job
        }
        {
            const std::lock_guard<std::mutex> lock(queue->lock);
            if (!queue->deleteOnTick || queue->busy || queue->deleted) continue;
            queue->deleted = true;
        }
        papplDelete(printer); // its delete callback ends the queue
    }
}

} // namespace inkband::printer

using inkband::printer::Queue;
using inkband::printer::queueOf;

// PAPPL asks for the printer's next job: when it submits a document, ends a
// job, releases one or resumes the printer.
extern "C" void _papplPrinterCheckJobs(pappl_printer_t *printer) {
    using namespace inkband::printer;
    const std::shared_ptr<Queue> queue = queueOf(printer);
    if (!queue) return; // a printer already deleted
    std::unique_lock<std::mutex> lock(queue->lock);
    if (queue->busy || queue->deleted || queue->deletePending || papplPrinterIsDeleted(printer) ||
        papplPrinterGetState(printer) == IPP_PSTATE_STOPPED) {
        return;
    }
    Pick pick;
    papplPrinterIterateActiveJobs(printer, considerJob, &pick, 1, 0);
    if (!pick.job) return;
    queue->busy = true;
    takeOff();
    queue->starting = pick.job;
    papplLogPrinter(printer, PAPPL_LOGLEVEL_DEBUG, "Starting job %d.", pick.id);
    pthread_t thread;
    auto *run = new Run{queue, printer, pick.job};
    if (pthread_create(&thread, nullptr, runJob, run) != 0) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Unable to start job %d: no thread.", pick.id);
        delete run;
        queue->busy = false;
        land();
        queue->starting = nullptr;
        return;
    }
    pthread_detach(thread);
    if (!queue->started.wait_for(lock, startWait, [&] { return queue->starting.load() == nullptr; })) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Job %d was not reported processing in time.", pick.id);
        queue->starting = nullptr;
    }
}

// A PWG or Apple raster job streams on its client's thread.  It takes its
// printer before PAPPL looks whether the printer is busy: PAPPL's own
// refusal holds the printer's lock while it waits for the system's, the
// reverse of every other order (the save, the application's timer), and
// deadlocks beside them.  A busy printer refuses it here instead.
extern "C" void _papplJobCopyDocumentData(pappl_client_t *client, pappl_job_t *job) {
    using namespace inkband::printer;
    const char *format = papplJobGetFormat(job);
    const bool raster = format && (std::strcmp(format, "image/pwg-raster") == 0 || std::strcmp(format, "image/urf") == 0);
    pappl_printer_t *printer = papplJobGetPrinter(job);
    const std::shared_ptr<Queue> queue = raster ? queueOf(printer) : nullptr;
    if (!queue) {
        papplCopyDocument(client, job);
        return;
    }
    bool refused;
    {
        const std::lock_guard<std::mutex> lock(queue->lock);
        refused = queue->busy || queue->deleted || queue->deletePending;
        if (!refused) {
            queue->busy = true;
            takeOff();
        }
    }
    if (refused) {
        papplClientRespondIPP(client, IPP_STATUS_ERROR_BUSY, "Currently printing another job.");
        _papplClientFlushDocumentData(client);
        papplCancel(job);
        return;
    }
    claimedRaster = job;
    papplCopyDocument(client, job);
    if (claimedRaster == job) {
        // PAPPL turned it away before it streamed (new jobs held).
        claimedRaster = nullptr;
        jobEnded(*queue, printer, true);
    }
}

extern "C" void _papplJobProcessRaster(pappl_job_t *job, pappl_client_t *client) {
    using namespace inkband::printer;
    pappl_printer_t *printer = papplJobGetPrinter(job);
    const std::shared_ptr<Queue> queue = queueOf(printer);
    if (!queue || claimedRaster != job) {
        // Not through the claim above: never printed beside another job.
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer is printing another job.");
        papplCancel(job);
        return;
    }
    claimedRaster = nullptr;
    papplProcessRaster(job, client);
    jobEnded(*queue, printer, true);
}

// Cancel-Job, Hold-Job: never between a job's pick and its start, where
// PAPPL would end a job that its thread then prints.
namespace inkband::printer {
namespace {

// The queue's lock once no start is under way (a start waits for PAPPL
// with the lock released); no new one begins while it is held.
struct BetweenStarts {
    std::shared_ptr<Queue> queue;
    std::unique_lock<std::mutex> lock;
};

BetweenStarts betweenStarts(pappl_job_t *job) {
    BetweenStarts held{job ? queueOf(papplJobGetPrinter(job)) : nullptr, {}};
    if (!held.queue) return held;
    Queue &queue = *held.queue;
    held.lock = std::unique_lock<std::mutex>(queue.lock);
    queue.started.wait_for(held.lock, startWait, [&] { return queue.starting.load() == nullptr; });
    return held;
}

} // namespace
} // namespace inkband::printer

extern "C" void papplJobCancel(pappl_job_t *job) {
    const inkband::printer::BetweenStarts held = inkband::printer::betweenStarts(job);
    inkband::printer::papplCancel(job);
}

extern "C" bool papplJobHold(pappl_job_t *job, const char *username, const char *until, time_t until_time) {
    const inkband::printer::BetweenStarts held = inkband::printer::betweenStarts(job);
    return inkband::printer::papplHold(job, username, until, until_time);
}

// Delete-Printer: at once when the printer is idle, otherwise once its job
// has ended (PAPPL would free the printer under the job's thread).
extern "C" void papplPrinterDelete(pappl_printer_t *printer) {
    using namespace inkband::printer;
    const std::shared_ptr<Queue> queue = queueOf(printer);
    if (!queue) {
        papplDelete(printer);
        return;
    }
    std::unique_lock<std::mutex> lock(queue->lock);
    if (queue->deleted) return;
    if (queue->busy) {
        queue->deletePending = true;
        papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Deleted once its job has ended.");
        return;
    }
    queue->deleted = true;
    lock.unlock(); // nothing starts on a deleted queue; its delete callback takes the registry
    papplDelete(printer);
}
