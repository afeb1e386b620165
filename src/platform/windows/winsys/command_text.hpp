#pragma once

#include <string>
#include <string_view>
#include <vector>

// Command lines: reading an installer's registered uninstall command, and building the command
// line of a program to start.
namespace lumivox::winsys {

// The executable's path in a registered uninstall command: the text between the first pair of
// double quotes when it starts with one, else everything up to and including the first ".exe"
// (in any letter case, its own case kept), else the whole command; white space around it is
// trimmed first.
std::string unquote(std::string_view command);

// One argument quoted so that the usual Windows parsing (CommandLineToArgvW and the C
// runtimes) reads it back unchanged: spaces, tabs, quotes, backslashes and empty text
// included.
std::wstring quoteArgument(std::wstring_view argument);

// The full command line: the program's path in quotes (program names take no escapes, so a
// path with spaces simply stands in quotes), then each argument quoted as above.
std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace lumivox::winsys
