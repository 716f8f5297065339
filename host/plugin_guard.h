// Plug-in code runs in a child of tavfx, in a process group of its own: a
// plug-in may crash, exit, loop, fork, print or change the working folder
// there, and the parent still owns what must outlive it (the output files,
// standard output, the installed copies) and removes what it leaves behind.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Installed copies are named "tavfx-PID-..." after the process that made
// them: those of processes that no longer run (one killed with SIGKILL, say)
// are removed by the next run.
void removeStaleInstalledCopies();
void removeInstalledCopiesOf(pid_t pid);

struct GuardedRun {
    bool delivered;      // the child handed back its result
    bool reportedItself; // the child failed and said why on standard error
    std::string result;  // what it handed back
    std::string how;     // otherwise: how it ended ("exit status 0", "Segmentation fault")
};

// Runs work in a child, its standard output sent to standard error. work
// hands back its result with deliverResult, or returns non-zero after
// reporting its own failure. Whatever ends the child, its process group is
// killed, its installed copies are removed, and so are files it began under
// one of partialPrefixes ("DIR/.tavfx-"). INT, TERM, HUP and QUIT to the
// parent do the same, then end it by that signal.
GuardedRun runGuarded(const std::function<int(int resultFd)>& work, const std::vector<std::string>& partialPrefixes);
bool deliverResult(int resultFd, const std::string& result);

// In a child just forked by parent: joins process group `group` (0: one of
// its own), dies with its parent even if that is killed with SIGKILL, and
// takes the stop signals' default actions again.
void becomeGuardedChild(pid_t parent, pid_t group);

// Every process of the group still running, killed; false when there were none.
bool killGroupLeftovers(pid_t group);

// Starts catching INT, TERM, HUP and QUIT for a parent that watches the
// group: each kills it and is remembered. caughtSignal() tells which came;
// endBySignal() ends the process by it, once what must go is gone.
void catchStopSignals(pid_t group);
int caughtSignal();
void endByCaughtSignal();

// path made absolute against the working folder now ("-" stays "-").
std::string absolutePath(const std::string& path);
