// System-log double: every syslog line the code under test writes is kept
// here (priority and text) instead of reaching the real log. It allocates
// nothing, so it can run while allocation failures are being injected.
#ifndef TESTS_SUPPORT_LOG_CAPTURE_H
#define TESTS_SUPPORT_LOG_CAPTURE_H

#include <string>
#include <vector>

namespace logcap {

struct Line {
    int priority;
    std::string text;
};

void clear();
size_t count();
std::vector<Line> lines();
// True when some line has exactly this priority and text.
bool has(int priority, const std::string &text);
// True when some line's text contains `fragment`.
bool contains(const std::string &fragment);
// Every line, one per row, for assertion messages.
std::string dump();

}  // namespace logcap

#endif
