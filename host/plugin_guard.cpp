/*
 * Runs work that may crash in a forked child, takes its result back through a pipe and clears up
 * what it leaves: processes, installed copies and partial output files. The child leads a process
 * group of its own, so one kill reaches whatever it started and left in that group. The signal
 * handler and the parent share gGroup and gCaught: the handler notes the signal and kills the
 * group, the parent's loop then sees the child end, and endByCaughtSignal lets the caller end by
 * that signal after its clean-up. Installed copies are matched to their process by the id in their
 * file name.
 */
#include "host/plugin_guard.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "effects/plugin/plugin_effect.h"

// --- Installed copies

// Calls visit with each installed copy and the process id in its name.
static void forEachInstalledCopy(const std::function<void(const std::string& path, pid_t pid)>& visit) {
    for (const char* directory : {DOWNLOAD_LIBRARY_DIRECTORY, PRELOAD_LIBRARY_DIRECTORY}) {
        DIR* folder = opendir(directory);
        for (dirent* entry = folder != nullptr ? readdir(folder) : nullptr; entry != nullptr;
             entry = readdir(folder)) {
            char* end = nullptr;
            if (strncmp(entry->d_name, "tavfx-", 6) != 0) continue;
            long pid = strtol(entry->d_name + 6, &end, 10);
            // The name must go on with a positive process id and a dash: "tavfx-1234-a.so" gives
            // 1234, while "tavfx-1234.so" is passed over. An id of 0 or below must not get
            // through, because kill would take it for a whole group.
            if (end == entry->d_name + 6 || *end != '-' || pid <= 0 || pid > INT32_MAX) continue;
            // No slash is put between the two, so the directory constants have to end in one.
            visit(std::string(directory) + entry->d_name, pid_t(pid));
        }
        if (folder != nullptr) closedir(folder);
    }
}

void removeStaleInstalledCopies() {
    forEachInstalledCopy([](const std::string& path, pid_t pid) {
        // Signal 0 only asks whether the process exists. Only ESRCH means it is gone; with EPERM
        // it lives under another user, and its copy stays.
        if (kill(pid, 0) != 0 && errno == ESRCH) unlink(path.c_str());
    });
}

// Does not ask whether the process still lives, so it is for a child that has ended; runGuarded
// calls it after reaping.
void removeInstalledCopiesOf(pid_t pid) {
    forEachInstalledCopy([pid](const std::string& path, pid_t owner) {
        if (owner == pid) unlink(path.c_str());
    });
}

// --- Signals

static volatile sig_atomic_t gGroup = 0;
// Nothing sets this back to 0, so a caught signal stays visible to later calls.
static volatile sig_atomic_t gCaught = 0;
static const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs as a signal handler, so it keeps to what is allowed there: stores to sig_atomic_t and kill.
// While gGroup is 0 the signal is only noted.
static void stopGroup(int signalNumber) {
    gCaught = signalNumber;
    if (gGroup > 0) kill(-pid_t(gGroup), SIGKILL);
}

void catchStopSignals(pid_t group) {
    gGroup = group;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = stopGroup;  // no SA_RESTART: the parent's waits end early
    sigemptyset(&action.sa_mask);
    for (int signalNumber : STOP_SIGNALS) sigaction(signalNumber, &action, nullptr);
}

int caughtSignal() {
    return gCaught;
}

void endByCaughtSignal() {
    const int signalNumber = gCaught;
    if (signalNumber == 0) return;
    // With the default action back, raise ends the process by the signal itself, and whoever
    // started it sees that rather than an exit status. Clean-up must therefore come before this
    // call.
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void becomeGuardedChild(pid_t parent, pid_t group) {
    setpgid(0, group);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);  // the parent ended before the line above
    // Handlers set before the fork are inherited; with them the child would only note a stop
    // signal and carry on.
    for (int signalNumber : STOP_SIGNALS) signal(signalNumber, SIG_DFL);
}

bool killGroupLeftovers(pid_t group) {
    // A child that has ended but is not yet reaped still counts as a member, so the answer tells
    // of leftovers only after the child was waited for.
    bool any = kill(-group, 0) == 0;
    if (any) kill(-group, SIGKILL);
    return any;
}

// --- The child

bool deliverResult(int resultFd, const std::string& result) {
    const uint64_t size = result.size();
    std::string message(1, 'R');
    message.append(reinterpret_cast<const char*>(&size), sizeof size);
    message += result;
    for (size_t done = 0; done < message.size();) {
        ssize_t n = write(resultFd, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

static std::set<std::string> filesUnder(const std::vector<std::string>& prefixes) {
    std::set<std::string> files;
    for (const std::string& prefix : prefixes) {
        const size_t slash = prefix.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : prefix.substr(0, slash + 1);
        const std::string start = prefix.substr(slash == std::string::npos ? 0 : slash + 1);
        DIR* folder = opendir(directory.c_str());
        for (dirent* entry = folder != nullptr ? readdir(folder) : nullptr; entry != nullptr;
             entry = readdir(folder)) {
            // The prefix "out/clip" lists "out/" and keeps names that begin with "clip", such as
            // "out/clip.tmp".
            if (strncmp(entry->d_name, start.c_str(), start.size()) == 0) files.insert(directory + entry->d_name);
        }
        if (folder != nullptr) closedir(folder);
    }
    return files;
}

static std::string describeEnd(int status) {
    if (WIFSIGNALED(status)) return strsignal(WTERMSIG(status));
    return "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// work runs on the child's copy of memory, so its result comes back only through deliverResult,
// followed by a return of 0. It must leave resultFd open, since the parent takes a closed pipe for
// the end and kills the group.
GuardedRun runGuarded(const std::function<int(int resultFd)>& work, const std::vector<std::string>& partialPrefixes) {
    GuardedRun run{false, false, "", ""};
    // Taken before the fork, so that a failed run removes only files that appeared during it.
    const std::set<std::string> before = filesUnder(partialPrefixes);
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        run.how = std::string("cannot make a pipe: ") + strerror(errno);
        return run;
    }
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        becomeGuardedChild(parent, 0);
        close(pipeFds[0]);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        const int status = work(pipeFds[1]);
        if (status != 0) {
            // A lone 'F' tells the parent that work returned a failure rather than crashed. After
            // a delivered result it makes the message one byte too long, so that result is
            // refused.
            const char failed = 'F';
            if (write(pipeFds[1], &failed, 1) < 0) {
                // The parent is gone: nobody to tell.
            }
        }
        fflush(stdout);
        fflush(stderr);
        _exit(status);
    }
    close(pipeFds[1]);
    if (child < 0) {
        close(pipeFds[0]);
        run.how = std::string("cannot start: ") + strerror(errno);
        return run;
    }
    // The child makes the same call; whichever comes first, the group exists before the handler is
    // pointed at it.
    setpgid(child, child);
    catchStopSignals(child);
    // Read until the child has ended: a process it left behind may hold the
    // pipe open, and is not waited for.
    std::string said;
    int status = 0;
    bool ended = false;
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    for (;;) {
        char buffer[65536];
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            said.append(buffer, size_t(n));
            continue;
        }
        if (n == 0 || (ended && (n < 0 && errno == EAGAIN))) break;
        if (!ended && waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            continue;  // what it wrote before it ended is still to be read
        }
        pollfd ready = {pipeFds[0], POLLIN, 0};
        // The limit of 50 ms brings the loop back to waitpid even when a leftover process keeps
        // the pipe open and silent.
        poll(&ready, 1, 50);
    }
    close(pipeFds[0]);
    killGroupLeftovers(child);
    if (!ended) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    while (waitpid(-child, nullptr, WNOHANG) > 0) {
    }
    // Once reaped, the id can be given to another process, so the handler must no longer aim at
    // it.
    gGroup = 0;
    removeInstalledCopiesOf(child);
    uint64_t size = 0;
    if (said.size() >= 1 + sizeof size && said[0] == 'R') {
        memcpy(&size, said.data() + 1, sizeof size);
        run.delivered = said.size() == 1 + sizeof size + size && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (run.delivered) {
        run.result = said.substr(1 + sizeof size);
    } else {
        run.reportedItself = !said.empty() && said.back() == 'F' && said.size() == 1 && WIFEXITED(status);
        // A caught stop signal is named first, since the child's own status would only show the
        // SIGKILL from the handler.
        run.how = caughtSignal() != 0 ? std::string("stopped by ") + strsignal(caughtSignal()) : describeEnd(status);
        for (const std::string& file : filesUnder(partialPrefixes)) {
            if (before.count(file) == 0) unlink(file.c_str());
        }
    }
    return run;
}

// An empty path and "-" come back unchanged, as does an absolute one. In "/tmp", "out/a" becomes
// "/tmp/out/a"; if getcwd fails, the path stays relative.
std::string absolutePath(const std::string& path) {
    if (path.empty() || path == "-" || path[0] == '/') return path;
    char* here = getcwd(nullptr, 0);
    std::string absolute = here != nullptr ? std::string(here) + "/" + path : path;
    free(here);
    return absolute;
}
