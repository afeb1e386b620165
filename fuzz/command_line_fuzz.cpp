// Windows command lines: what the launcher writes must be read back argument for argument by
// the parsing rules Windows programs use (CommandLineToArgvW and the C runtimes), decoded here
// from those rules as documented; and the executable read from an uninstall command.
//
// Input: fields separated by 0x01; the first is the program's path, the others its arguments,
// each byte one character. The whole input is also read as an uninstall command.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/windows/winsys/command_text.hpp"

namespace {

bool isSeparator(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The documented rules: the program name runs to the next quote when it starts with one, else
// to the first blank, with no escapes. Arguments are separated by blanks outside quotes;
// 2n backslashes before a quote give n backslashes and the quote opens or closes a quoted
// part, 2n+1 give n backslashes and a literal quote; other backslashes stand as written.
std::vector<std::wstring> commandLineToArgv(std::wstring_view line) {
    std::vector<std::wstring> argv;
    std::size_t at = 0;
    std::wstring program;
    if (at < line.size() && line[at] == L'"') {
        ++at;
        while (at < line.size() && line[at] != L'"') {
            program += line[at++];
        }
        if (at < line.size()) {
            ++at;
        }
    } else {
        while (at < line.size() && !isSeparator(line[at])) {
            program += line[at++];
        }
    }
    argv.push_back(program);
    for (;;) {
        while (at < line.size() && isSeparator(line[at])) {
            ++at;
        }
        if (at >= line.size()) {
            break;
        }
        std::wstring argument;
        bool quoted = false;
        while (at < line.size() && (quoted || !isSeparator(line[at]))) {
            if (line[at] == L'\\') {
                std::size_t count = 0;
                while (at < line.size() && line[at] == L'\\') {
                    ++count;
                    ++at;
                }
                if (at < line.size() && line[at] == L'"') {
                    argument.append(count / 2, L'\\');
                    if (count % 2 == 1) {
                        argument += L'"';
                        ++at;
                    }
                } else {
                    argument.append(count, L'\\');
                }
            } else if (line[at] == L'"') {
                quoted = !quoted;
                ++at;
            } else {
                argument += line[at++];
            }
        }
        argv.push_back(argument);
    }
    return argv;
}

std::wstring widen(std::string_view bytes) {
    std::wstring out;
    for (char c : bytes) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return out;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void checkUnquote(std::string_view command) {
    const std::string executable = lumivox::winsys::unquote(command);
    std::string_view trimmed = command;
    while (!trimmed.empty() && blank(trimmed.front())) {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && blank(trimmed.back())) {
        trimmed.remove_suffix(1);
    }
    if (trimmed.starts_with('"') && trimmed.find('"', 1) != std::string_view::npos) {
        FUZZ_CHECK(executable.find('"') == std::string::npos);
        FUZZ_CHECK(trimmed.substr(1).starts_with(executable));
        FUZZ_CHECK(trimmed[executable.size() + 1] == '"');
        return;
    }
    const std::string folded = lumivox::fuzz::lowerAscii(trimmed);
    const std::size_t extension = folded.find(".exe");
    if (extension == std::string::npos) {
        FUZZ_CHECK(executable == trimmed);
    } else {
        FUZZ_CHECK(executable == trimmed.substr(0, extension + 4));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = lumivox::fuzz::asText(data, size);
    checkUnquote(text);

    lumivox::fuzz::Fields fields(text);
    std::wstring program = widen(fields.next());
    // A Windows path holds no quote, and a command line no NUL.
    std::erase(program, L'"');
    std::erase(program, L'\0');
    std::vector<std::wstring> arguments;
    while (!fields.empty()) {
        std::wstring argument = widen(fields.next());
        std::erase(argument, L'\0');
        arguments.push_back(std::move(argument));
    }
    for (const std::wstring& argument : arguments) {
        const std::wstring quoted = lumivox::winsys::quoteArgument(argument);
        const auto alone = commandLineToArgv(L"p " + quoted);
        FUZZ_CHECK(alone.size() == 2 && alone[1] == argument);
    }
    const std::wstring line = lumivox::winsys::commandLine(program, arguments);
    const auto argv = commandLineToArgv(line);
    FUZZ_CHECK(argv.size() == arguments.size() + 1);
    FUZZ_CHECK(argv[0] == program);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        FUZZ_CHECK(argv[i + 1] == arguments[i]);
    }
    return 0;
}
