/*
 * Takes command lines apart and puts them together, using text functions that share no state and
 * start nothing. unquote reads a registered command, while commandLine builds a new one and passes
 * each argument through quoteArgument. The program name skips that step because its quotes follow
 * simpler rules.
 */
#include "platform/windows/winsys/command_text.hpp"

#include <algorithm>

#include "core/ascii_text.hpp"

namespace lumivox::winsys {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string unquote(std::string_view command) {
    while (!command.empty() && isBlank(command.front())) {
        command.remove_prefix(1);
    }
    while (!command.empty() && isBlank(command.back())) {
        command.remove_suffix(1);
    }
    if (command.starts_with('"')) {
        const std::size_t closing = command.find('"', 1);
        // In "C:\a b.exe" /S the second quote is at index 11, so the 10 characters from index 1
        // are taken.
        if (closing != std::string_view::npos) {
            return std::string(command.substr(1, closing - 1));
        }
    }
    // ASCII bytes never occur inside a UTF-8 sequence, so a byte-wise search is exact.
    constexpr std::string_view kExtension = ".exe";
    auto match =
        std::ranges::search(command, kExtension, [](char a, char b) { return lowerAscii(a) == b; });
    if (!match.empty()) {
        const auto end = static_cast<std::size_t>(match.end() - command.begin());
        return std::string(command.substr(0, end));
    }
    return std::string(command);
}

std::wstring quoteArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    // Counts backslashes held back until the next character is known, as they are literal unless a
    // quote follows. The one in a\b stays single, the one in a\"b becomes three, and a final one
    // in quoted text becomes two.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are escapes: double them, then escape the quote.
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote must not escape it.
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"";
    line += program;
    line += L'"';
    for (const std::wstring& argument : arguments) {
        line += L' ';
        line += quoteArgument(argument);
    }
    return line;
}

}  // namespace lumivox::winsys
