// tavfx run as a user runs it, in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct ToolRun {
    int status;          // exit status; -1 when it did not exit
    std::string output;  // stdout and stderr together
};

// tavfx with the arguments, through the shell.
ToolRun tavfx(const std::string& arguments);

bool exists(const std::string& path);

// Each test gets a new empty folder under /tmp, removed afterwards.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const char* name) const { return mDir + "/" + name; }
    std::string mDir;
};
