/*
 * Routes liblog's output into one shared list and answers questions about what was logged by
 * scanning that list from its start. Nothing is captured until install() has run, and lines then
 * pile up from test to test until clear() empties the list.
 */
#include "tests/support/log_capture.h"

#include <android/log.h>

namespace logcapture {
namespace {

std::vector<Line> gLines;

void captureLine(const struct __android_logger_data* data, const char* message) {
    gLines.push_back(Line{data->priority, data->tag != nullptr ? data->tag : "", message});
}

}  // namespace

void install() { __android_log_set_logger(captureLine); }
void clear() { gLines.clear(); }
const std::vector<Line>& lines() { return gLines; }

int count(const std::string& tag, const std::string& text, int priority) {
    int n = 0;
    for (const Line& line : gLines) {
        n += line.tag == tag && line.text == text && (priority == 0 || line.priority == priority);
    }
    return n;
}

int countStartingWith(const std::string& prefix) {
    int n = 0;
    // compare() clips its range to the line's length, so a line shorter than the prefix just does
    // not match, and an empty prefix matches all of them.
    for (const Line& line : gLines) n += line.text.compare(0, prefix.size(), prefix) == 0;
    return n;
}

int countContaining(const std::string& part) {
    int n = 0;
    for (const Line& line : gLines) n += line.text.find(part) != std::string::npos;
    return n;
}

std::string dump() {
    std::string text;
    for (const Line& line : gLines) {
        text += std::to_string(line.priority) + " " + line.tag + ": " + line.text + "\n";
    }
    return text;
}

}  // namespace logcapture
