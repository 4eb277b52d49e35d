// The authentication process: PAM's verdict with the host as PAM_RHOST,
// credentials past their bounds refused unasked, slow refusals beside a
// quick acceptance, the process without capabilities or other descriptors,
// and every login refused once it is gone.
#include "auth_process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using inkband::printer::askAuthProcess;
using inkband::printer::AuthAnswer;

// A PAM service of the test's own: "good" from client.test is accepted
// (whatever the password), anyone else refused after a delay of 3 s (1.5 s
// at the least: PAM spreads it).
class AuthProcess : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/inkband-auth-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        std::ofstream(directory_ + "/inkband-test") << "auth optional pam_faildelay.so delay=3000000\n"
                                                       "auth requisite pam_succeed_if.so quiet rhost = client.test\n"
                                                       "auth requisite pam_succeed_if.so quiet user = good\n"
                                                       "auth required pam_permit.so\n"
                                                       "account required pam_permit.so\n";
        ASSERT_TRUE(inkband::printer::startAuthProcess("inkband-test", directory_));
        pid_ = inkband::printer::authProcessId();
        ASSERT_GT(pid_, 0);
    }

    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove((directory_ + "/inkband-test").c_str());
        rmdir(directory_.c_str());
    }

    // A field of the process's /proc status.
    std::string status(const std::string &field) const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind(field + ":", 0) == 0) {
                std::istringstream value(line.substr(field.size() + 1));
                std::string word;
                value >> word;
                return word;
            }
        }
        return "?";
    }

    std::string directory_;
    pid_t pid_ = -1;
};

TEST_F(AuthProcess, AnswersAsPamDoes) {
    const std::string longUser(inkband::printer::authMaxUser + 1, 'u');
    const std::string longPassword(inkband::printer::authMaxPassword + 1, 'p');
    const std::string longHost(inkband::printer::authMaxHost + 1, 'h');
    const std::string fullPassword(inkband::printer::authMaxPassword, 'p');
    const struct {
        const char *what;
        std::string user, password, host;
        bool accepted;
    } cases[] = {
        {"the good user from its host", "good", "secret", "client.test", true},
        {"a password at its bound", "good", fullPassword, "client.test", true},
        {"an empty password", "good", "", "client.test", true},
        {"another user", "evil", "secret", "client.test", false},
        {"the good user from another host", "good", "secret", "elsewhere.test", false},
        {"no user", "", "secret", "client.test", false},
        {"a user past its bound", longUser, "secret", "client.test", false},
        {"a password past its bound", "good", longPassword, "client.test", false},
        {"a host past its bound", "good", "secret", longHost, false},
    };
    for (const auto &c : cases) {
        const AuthAnswer answer = askAuthProcess(c.user.c_str(), c.password.c_str(), c.host.c_str());
        EXPECT_EQ(answer.accepted, c.accepted) << c.what << ": " << answer.reason;
        EXPECT_FALSE(answer.unavailable) << c.what;
        EXPECT_EQ(answer.reason.empty(), c.accepted) << c.what << ": " << answer.reason;
    }
}

TEST_F(AuthProcess, SlowRefusalsHoldUpNoOtherLogin) {
    std::atomic<int> refused{0};
    std::vector<std::thread> slow;
    for (int i = 0; i < 6; ++i) {
        slow.emplace_back([&] {
            if (!askAuthProcess("evil", "guess", "client.test").accepted) ++refused;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the refusals under way
    const AuthAnswer good = askAuthProcess("good", "secret", "client.test");
    const int refusedBefore = refused.load();
    for (std::thread &thread : slow) thread.join();
    EXPECT_TRUE(good.accepted) << good.reason;
    EXPECT_EQ(refusedBefore, 0) << "the acceptance waited for refusals";
    EXPECT_EQ(refused.load(), 6);
}

TEST_F(AuthProcess, RunsWithoutCapabilitiesOrOtherDescriptors) {
    ASSERT_TRUE(askAuthProcess("good", "secret", "client.test").accepted); // it has started serving
    for (const char *field : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
        EXPECT_EQ(std::strtoull(status(field).c_str(), nullptr, 16), 0u) << field << " " << status(field);
    }
    // The bounding set goes too where CAP_SETPCAP allows it (root's tests).
    std::ifstream own("/proc/self/status");
    unsigned long long permitted = 0;
    for (std::string line; std::getline(own, line);) {
        if (line.rfind("CapPrm:", 0) == 0) permitted = std::strtoull(line.c_str() + 7, nullptr, 16);
    }
    if ((permitted >> CAP_SETPCAP) & 1) {
        EXPECT_EQ(std::strtoull(status("CapBnd").c_str(), nullptr, 16), 0u) << "CapBnd " << status("CapBnd");
    }
    EXPECT_EQ(status("NoNewPrivs"), "1");
    // The answer is sent before its thread closes the request's socket: an
    // instant later only the standard descriptors and the control socket
    // are left (looked at for up to 2 s).
    const std::vector<std::string> kept{"0", "1", "2", "3"};
    std::vector<std::string> descriptors;
    for (int look = 0; look < 200 && descriptors != kept; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        descriptors.clear();
        DIR *fds = opendir(("/proc/" + std::to_string(pid_) + "/fd").c_str());
        ASSERT_NE(fds, nullptr);
        while (const dirent *entry = readdir(fds)) {
            if (entry->d_name[0] != '.') descriptors.push_back(entry->d_name);
        }
        closedir(fds);
        std::sort(descriptors.begin(), descriptors.end());
    }
    EXPECT_EQ(descriptors, kept);
}

TEST_F(AuthProcess, RefusesEveryLoginOnceGone) {
    ASSERT_TRUE(askAuthProcess("good", "secret", "client.test").accepted);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const AuthAnswer answer = askAuthProcess("good", "secret", "client.test");
        EXPECT_FALSE(answer.accepted);
        EXPECT_TRUE(answer.unavailable) << answer.reason;
    }
}

} // namespace
