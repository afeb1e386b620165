#pragma once

#include <string>
#include <vector>

namespace lumivox::test_support {

struct ToolRun {
    int exitCode = -1;  // -1 when the process did not end normally
    std::string out;
    std::string err;
};

// Runs `argv` (the program looked up on PATH unless it names a path), waits for it and collects
// both output streams. The environment is this process's without proxy variables, so loopback
// servers are reached directly. A run that takes longer than a minute is killed.
ToolRun runProcess(const std::vector<std::string>& argv);

// Runs the built lumivox-release with `args`.
ToolRun runReleaseTool(const std::vector<std::string>& args);

// The lines of a text, without their line breaks; a final line without one still counts.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace lumivox::test_support
