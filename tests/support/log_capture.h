// Every line the library logs, captured through liblog's logger hook.
#pragma once

#include <string>
#include <vector>

namespace logcapture {

struct Line {
    int priority;  // ANDROID_LOG_ERROR, ANDROID_LOG_INFO
    std::string tag;
    std::string text;
};

void install();
void clear();
const std::vector<Line>& lines();
// Lines with this tag and text exactly (any priority when priority is 0).
int count(const std::string& tag, const std::string& text, int priority = 0);
// Lines of any tag whose text starts with prefix, or contains part.
int countStartingWith(const std::string& prefix);
int countContaining(const std::string& part);
std::string dump();

}  // namespace logcapture
