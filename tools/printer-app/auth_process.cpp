/*
 * Checks passwords in a forked child and carries each question and answer between it and the
 * server. startAuthProcess has to come before dropServerPrivileges, since the child inherits the
 * shadow group that the latter takes from the server. In the child, becomeAuthProcess strips the
 * process down and enters serve, which hands each well-formed request to a thread running
 * pamVerdict and answer. In the server, askAuthProcess sends a request and waits on a socket pair
 * of its own, so concurrent logins share only the control socket. Either side learns that the
 * other has ended from that socket closing.
 */
#include "auth_process.h"

#include <pappl/pappl.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace inkband::printer {
namespace {

constexpr size_t maxRequest = authMaxUser + authMaxPassword + authMaxHost + 3; // three NULs
constexpr size_t maxReason = 200;
constexpr int maxConcurrent = 8;       // requests answered at once; more wait in the socket
constexpr int answerWaitMs = 30000;    // the longest a login waits for its answer
constexpr int controlFd = 3;           // the control socket, in the authentication process

// Written only by startAuthProcess, while there is a single thread, so login threads read it
// without a lock.
int serverSocket = -1; // the server's end of the control socket
pid_t authPid = -1;
// Set before the fork, so that the child finds it in its copy of the memory.
std::string pamDirectory; // PAM's configuration directory (empty: the system's)
std::atomic<bool> toldGone{false};

// ---- capabilities, through the system calls themselves

bool getCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

// Acts on the calling thread alone (pid 0 in the header); threads started later inherit the
// result, which is why it has to run while there is only one.
bool setCapabilities(const __user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

// The sets are split over two 32-bit words: capability 6 is bit 6 of data[0], capability 38 is bit
// 6 of data[1].
bool permitted(const __user_cap_data_struct (&data)[2], int cap) {
    return (data[cap / 32].permitted & (uint32_t{1} << (cap % 32))) != 0;
}

// CAP_SETGID and CAP_SETPCAP made effective where they are permitted (a
// service has them in its ambient set, and so effective, but a server
// started otherwise may not).
void raiseForDropping(__user_cap_data_struct (&caps)[2]) {
    for (int cap : {CAP_SETGID, CAP_SETPCAP}) {
        if (permitted(caps, cap)) caps[cap / 32].effective |= uint32_t{1} << (cap % 32);
    }
    setCapabilities(caps);
}

// Every capability given up: the bounding set first (where CAP_SETPCAP
// allows it), then the ambient, inheritable, permitted and effective sets.
void dropCapabilities(bool bounding) {
    if (bounding) {
        // The kernel answers a negative value for the first number it does not know, so the loop
        // needs no highest capability compiled in.
        for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
            prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
        }
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    const __user_cap_data_struct none[2]{};
    // Has to come last: with the effective set empty, neither the bounding set nor the group list
    // can be changed any more.
    setCapabilities(none);
}

bool boundingSetEmpty() {
    for (int cap = 0;; ++cap) {
        const int in = prctl(PR_CAPBSET_READ, cap, 0, 0, 0);
        if (in < 0) return true;
        if (in > 0) return false;
    }
}

// Without such a group the result is -1, which matches no real group id.
gid_t shadowGroup() {
    const group *entry = getgrnam("shadow");
    return entry ? entry->gr_gid : static_cast<gid_t>(-1);
}

std::vector<gid_t> supplementaryGroups() {
    const int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0)));
    // The first call only told the size; a failure of either call ends as an empty list.
    const int got = count > 0 ? getgroups(count, groups.data()) : 0;
    groups.resize(static_cast<size_t>(std::max(got, 0)));
    return groups;
}

// ---- the authentication process

struct Credentials {
    const char *password;
};

// Answers PAM's prompts without a user present: every prompt, echoed or not, gets the password,
// while informational and error messages keep the empty reply calloc gave them. PAM frees the
// array and the strings, so both have to come from malloc's family.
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

// PAM's verdict on the credentials: empty when it accepts them, else why not.
std::string pamVerdict(const std::string &service, const char *user, const char *password, const char *host) {
    Credentials credentials{password};
    const pam_conv conv{conversation, &credentials};
    pam_handle_t *pam = nullptr;
    int status = pamDirectory.empty() ? pam_start(service.c_str(), user, &conv, &pam)
                                      : pam_start_confdir(service.c_str(), user, &conv, pamDirectory.c_str(), &pam);
    if (status == PAM_SUCCESS) {
        status = pam_set_item(pam, PAM_RHOST, host);
    }
    if (status == PAM_SUCCESS) {
        status = pam_authenticate(pam, PAM_SILENT);
    }
    if (status == PAM_SUCCESS) {
        // A right password is not enough: this refuses accounts that are, for example, expired.
        status = pam_acct_mgmt(pam, PAM_SILENT);
    }
    std::string verdict;
    if (status != PAM_SUCCESS) {
        verdict = pam ? pam_strerror(pam, status) : "PAM did not start";
        // An empty verdict means accepted, so a failure without a text must be given one.
        if (verdict.empty()) verdict = "refused";
    }
    // pam is still null when pam_start failed; otherwise pam_end passes the last status to the
    // modules' cleanup.
    if (pam) {
        pam_end(pam, status);
    }
    return verdict;
}

// Takes ownership of fd and closes it. The reason is cut to maxReason, so that the message fits
// the 201 bytes askAuthProcess receives into; "refused" goes out as 8 bytes, the first of them 0.
void answer(int fd, const std::string &verdict) {
    std::string message(1, verdict.empty() ? '\1' : '\0');
    message += verdict.substr(0, maxReason);
    send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    close(fd);
}

// The fields of a request: user, password and host, each NUL-terminated,
// none longer than its bound, nothing after them.
bool parseRequest(const char *data, size_t length, const char *(&fields)[3]) {
    const size_t bounds[3] = {authMaxUser, authMaxPassword, authMaxHost};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        const void *end = std::memchr(data + at, '\0', length - at);
        if (!end) return false;
        const size_t size = static_cast<size_t>(static_cast<const char *>(end) - (data + at));
        if (size > bounds[i]) return false;
        fields[i] = data + at;
        at += size + 1;
    }
    return at == length && fields[0][0] != '\0';
}

[[noreturn]] void serve(const std::string &service) {
    std::mutex mutex;
    std::condition_variable done;
    int active = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits before receiving, so that a request over the limit stays queued in the socket.
            // The lock is released before recvmsg, since finishing threads need it to count
            // themselves out.
            done.wait(lock, [&] { return active < maxConcurrent; });
        }
        char data[maxRequest];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec io{data, sizeof data};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // The passed descriptor arrives close-on-exec, so that a program started by a PAM module
        // does not inherit it.
        const ssize_t length = recvmsg(controlFd, &message, MSG_CMSG_CLOEXEC);
        // _exit skips the exit handlers and static destructors copied from the server by the fork.
        if (length == 0) _exit(0); // the server has gone
        if (length < 0) {
            if (errno == EINTR) continue;
            _exit(1);
        }
        int reply = -1;
        for (cmsghdr *part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_RIGHTS &&
                part->cmsg_len == CMSG_LEN(sizeof(int))) {
                std::memcpy(&reply, CMSG_DATA(part), sizeof(int));
            }
        }
        const char *fields[3]{};
        // A cut message may lack part of a field or its descriptor, so it is refused, not parsed.
        const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
        const bool parsed = whole && parseRequest(data, static_cast<size_t>(length), fields);
        // Without a descriptor there is nowhere to send a refusal. The buffer holds a password,
        // and explicit_bzero is used because a plain memset before the memory goes out of use may
        // be optimized away.
        if (reply < 0) {
            explicit_bzero(data, sizeof data);
            continue;
        }
        if (!parsed) {
            explicit_bzero(data, sizeof data);
            answer(reply, "malformed request");
            continue;
        }
        // Copied before the wipe below, since fields point into data.
        std::string user = fields[0], password = fields[1], host = fields[2];
        explicit_bzero(data, sizeof data);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counted here and not in the new thread, so that the next pass of the loop already
            // sees it.
            ++active;
        }
        try {
            // The thread is detached and refers to serve's locals, which stay alive because serve
            // never returns. reply is captured by value, so the handler below can still answer on
            // it.
            std::thread([&, reply, user = std::move(user), password = std::move(password), host = std::move(host)]() mutable {
                answer(reply, pamVerdict(service, user.c_str(), password.c_str(), host.c_str()));
                explicit_bzero(password.data(), password.size());
                std::lock_guard<std::mutex> lock(mutex);
                --active;
                done.notify_one();
            }).detach();
        } catch (const std::system_error &) {
            // The thread never started, so its answer and its count are settled here.
            answer(reply, "no thread for the request");
            std::lock_guard<std::mutex> lock(mutex);
            --active;
        }
    }
}

// In the forked child: only the control socket (as descriptor 3) and
// /dev/null on 0, 1, 2; default signals; the group shadow alone (where it
// was the server's and CAP_SETGID allows); no capability, no new
// privileges; dead with the server.
[[noreturn]] void becomeAuthProcess(int socket, pid_t server, const std::string &service) {
    // The socket is moved to 3 before 0, 1 and 2 are overwritten, as it may be one of them. dup2
    // clears close-on-exec on the copy; when the socket is 3 already, the flag is cleared by hand
    // to the same effect.
    if (socket != controlFd) {
        if (dup2(socket, controlFd) < 0) _exit(1);
    } else {
        fcntl(controlFd, F_SETFD, 0);
    }
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        // open may itself have returned 0, 1 or 2 if that one was closed; it is then left in
        // place.
        if (null != fd) dup2(null, fd);
    }
    if (null > 2) close(null);
    // Drops everything inherited from the server; kernels without close_range get the loop.
    if (close_range(controlFd + 1, ~0u, 0) != 0) {
        for (int fd = controlFd + 1; fd < 65536; ++fd) close(fd);
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    prctl(PR_SET_NAME, "inkband-auth", 0, 0, 0);

    __user_cap_data_struct caps[2]{};
    getCapabilities(caps);
    raiseForDropping(caps);
    // Needs CAP_SETGID, so it precedes dropCapabilities. If shadow was not among the server's
    // groups, the list is empty and all supplementary groups go.
    if (permitted(caps, CAP_SETGID)) {
        const gid_t shadow = shadowGroup();
        std::vector<gid_t> kept;
        for (gid_t gid : supplementaryGroups()) {
            if (gid == shadow) kept.push_back(gid);
        }
        if (setgroups(kept.size(), kept.data()) != 0) _exit(1);
    }
    dropCapabilities(permitted(caps, CAP_SETPCAP));
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(1);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // The server may have died before the death signal was set, in which case it would never
    // arrive; a changed parent shows that.
    if (getppid() != server) _exit(0);
    const std::string name = service; // the caller's string may be a temporary of its own
    serve(name);
}

// The authentication process has gone: reaped, and said once.
void gone(pappl_client_t *client) {
    // exchange lets exactly one of the concurrent login threads through.
    if (!toldGone.exchange(true)) {
        if (authPid > 0) waitpid(authPid, nullptr, WNOHANG);
        papplLog(papplClientGetSystem(client), PAPPL_LOGLEVEL_ERROR,
                 "The authentication process (pid %d) has ended: every login is refused until the server restarts.",
                 static_cast<int>(authPid));
    }
}

bool controlClosed() {
    // No events are asked for: poll reports POLLHUP and POLLERR regardless, and the zero timeout
    // keeps it from waiting.
    pollfd entry{serverSocket, 0, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}


} // namespace

bool startAuthProcess(const std::string &service, const std::string &directory) {
    // A process started earlier reads end of file once this end is closed, and leaves serve.
    if (serverSocket >= 0) {
        close(serverSocket);
        serverSocket = -1;
    }
    toldGone = false;
    pamDirectory = directory;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // Taken before the fork, for the child to compare with its parent.
    const pid_t server = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        // close may change errno, which the caller reads.
        const int error = errno;
        close(pair[0]);
        close(pair[1]);
        errno = error;
        return false;
    }
    if (pid == 0) {
        close(pair[0]);
        becomeAuthProcess(pair[1], server, service);
    }
    // Kept open here, the child's end would hide the child's death from controlClosed.
    close(pair[1]);
    serverSocket = pair[0];
    authPid = pid;
    return true;
}

pid_t authProcessId() { return authPid; }

ServerPrivileges dropServerPrivileges() {
    ServerPrivileges result;
    result.root = getuid() == 0 && geteuid() == 0;
    __user_cap_data_struct caps[2]{};
    if (!getCapabilities(caps)) return result;
    // Noted before anything is given up: a server that never had a capability is not reported as
    // keeping its bounding set.
    const bool any = caps[0].permitted != 0 || caps[1].permitted != 0;
    raiseForDropping(caps);
    const gid_t shadow = shadowGroup();
    std::vector<gid_t> groups = supplementaryGroups();
    const auto found = std::find(groups.begin(), groups.end(), shadow);
    if (shadow != static_cast<gid_t>(-1) && found != groups.end()) {
        groups.erase(found);
        if (permitted(caps, CAP_SETGID) && setgroups(groups.size(), groups.data()) == 0) {
            result.droppedShadow = true;
        } else {
            result.keptShadow = true;
        }
    }
    // Root has left the group shadow by now, where that was possible, but skips the capability
    // drop.
    if (result.root) return result;
    dropCapabilities(permitted(caps, CAP_SETPCAP));
    result.keptBounding = any && !boundingSetEmpty();
    return result;
}

AuthAnswer askAuthProcess(const char *user, const char *password, const char *host) {
    const AuthAnswer unavailable{false, true, "the authentication process has ended"};
    if (serverSocket < 0) return {false, true, "no authentication process"};
    const size_t userLength = std::strlen(user), passwordLength = std::strlen(password), hostLength = std::strlen(host);
    // These bounds guarantee that the request fits the receiver's maxRequest: at most 256 + 512 +
    // 256 + 3 = 1027 bytes.
    if (userLength == 0 || userLength > authMaxUser || passwordLength > authMaxPassword || hostLength > authMaxHost) {
        return {false, false, "user, password or host name too long"};
    }
    if (controlClosed()) return unavailable;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        return {false, false, std::string("no socket for the request: ") + std::strerror(errno)};
    }
    std::vector<char> data;
    // Reserved in full, so that no insert reallocates and leaves a copy of the password in freed
    // memory. Each insert takes the string's NUL along.
    data.reserve(userLength + passwordLength + hostLength + 3);
    data.insert(data.end(), user, user + userLength + 1);
    data.insert(data.end(), password, password + passwordLength + 1);
    data.insert(data.end(), host, host + hostLength + 1);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    iovec io{data.data(), data.size()};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &pair[1], sizeof(int));
    // Does not wait when the socket's queue is full: the login is refused as busy instead.
    const ssize_t sent = sendmsg(serverSocket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Saved at once, as the calls below may change errno.
    const int sendError = errno;
    explicit_bzero(data.data(), data.size());
    // The message in flight holds its own reference to this end. With ours closed, the wait below
    // ends early if the authentication process dies.
    close(pair[1]);
    if (sent < 0) {
        close(pair[0]);
        if (sendError == EAGAIN || sendError == EWOULDBLOCK) {
            return {false, false, "the authentication process is busy"};
        }
        return unavailable;
    }
    pollfd entry{pair[0], POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, answerWaitMs);
    } while (ready < 0 && errno == EINTR);
    char reply[1 + maxReason];
    // poll also wakes when the other end closes without an answer; recv then gives 0, which counts
    // as the process having ended. A timeout gives -1, and controlClosed tells a slow process from
    // a dead one.
    const ssize_t length = ready > 0 ? recv(pair[0], reply, sizeof reply, MSG_DONTWAIT) : -1;
    close(pair[0]);
    if (length > 0) {
        return {reply[0] == '\1', false, std::string(reply + 1, static_cast<size_t>(length - 1))};
    }
    if (length == 0 || controlClosed()) return unavailable;
    return {false, false, "no answer from the authentication process"};
}

AuthAnswer askAuthProcess(pappl_client_t *client, const char *user, const char *password) {
    const char *host = papplClientGetHostName(client);
    const AuthAnswer answer = askAuthProcess(user, password, host ? host : "");
    // authPid is still -1 when no process was ever started, and then nothing is logged.
    if (answer.unavailable && authPid > 0) gone(client);
    return answer;
}

} // namespace inkband::printer
