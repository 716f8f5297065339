/*
 * Runs the tavfx program for tests, either through the shell until it ends or as a background
 * process whose whole group can be watched and killed. For the second way, startTavfx() comes
 * first, waitTavfx() collects the exit status and output, and groupOutlives() then looks for
 * processes left behind.
 */
#include "tests/support/tool_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

ToolRun tavfx(const std::string& arguments) {
    std::string command = std::string(TAVFX_PATH) + " " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolProcess startTavfx(const std::vector<std::string>& arguments, const std::string& outputPath) {
    // Orphans of what it starts come back to this process, to be reaped and counted.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(TAVFX_PATH));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // The argument array is complete before the fork, so the child allocates no memory before
    // execv().
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(output, 1);
        dup2(output, 2);
        execv(TAVFX_PATH, argv.data());
        // Reached when execv() fails; 127 is the shell's code for a command not found. _exit()
        // skips the exit handlers and stream buffers copied from the test.
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);  // before either side goes on
    return ToolProcess{pid, outputPath};
}

ToolRun waitTavfx(const ToolProcess& process) {
    ToolRun run{-1, ""};
    int status = 0;
    // A failed fork leaves pid -1, and waitpid(-1) would reap some other child.
    if (process.pid <= 0 || waitpid(process.pid, &status, 0) != process.pid) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(process.outputPath);
    std::stringstream text;
    text << file.rdbuf();
    run.output = text.str();
    return run;
}

bool groupOutlives(pid_t group, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Zombies still count as members of a group, so they are reaped before kill() with signal
        // 0 asks whether the group exists.
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        if (kill(-group, 0) != 0 && errno == ESRCH) return false;
        if (std::chrono::steady_clock::now() > deadline) break;
        usleep(20000);
    }
    kill(-group, SIGKILL);
    // Blocks until the killed members that are children of this process are reaped.
    while (waitpid(-group, nullptr, 0) > 0) {
    }
    return true;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void ToolTest::SetUp() {
    char pattern[] = "/tmp/tavfx-test-XXXXXX";
    // mkdtemp() writes the final name into the array, so it cannot be a string literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    mDir = pattern;
}

void ToolTest::TearDown() {
    ASSERT_EQ(system(("rm -rf " + mDir).c_str()), 0);
}
