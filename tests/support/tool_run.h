// tavfx run as a user runs it, in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <string>
#include <vector>

struct ToolRun {
    int status;          // exit status; -1 when it did not exit
    std::string output;  // stdout and stderr together
};

// tavfx with the arguments, through the shell.
ToolRun tavfx(const std::string& arguments);

bool exists(const std::string& path);

// tavfx started in a process group of its own, so that a test can tell what
// it started from anything else running on the machine; standard output and
// standard error go to outputPath.
struct ToolProcess {
    pid_t pid;  // also the process group
    std::string outputPath;
};
ToolProcess startTavfx(const std::vector<std::string>& arguments, const std::string& outputPath);
// Waits for it to exit; what it printed.
ToolRun waitTavfx(const ToolProcess& process);
// Whether any process of the group still runs after up to `seconds`; those
// that do are then killed. The test process reaps the group's orphans.
bool groupOutlives(pid_t group, double seconds);

// Each test gets a new empty folder under /tmp, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const char* name) const { return mDir + "/" + name; }
    std::string mDir;
};
