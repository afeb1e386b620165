// lumivox-release: keys, signed feeds and a look at what the launcher would make of them.

#include <array>
#include <iostream>
#include <string_view>
#include <vector>

#include "release/commands.hpp"

namespace {

using lumivox::release::Failure;
using lumivox::release::Outcome;

constexpr std::string_view kUsage = R"(usage:
  lumivox-release keygen ecdsa-p256|ed25519 KEYFILE
  lumivox-release sign-suite --key KEYFILE --catalog CATALOG.json --expires-in SECONDS
                             [--issued-at UNIX]
  lumivox-release sign-corvantis --key KEYFILE --version V --installer FILE --app FILE
  lumivox-release inspect [--server URL] [--default-server ORIGIN] [--main-site ORIGIN]
                          [--companion-host ORIGIN] [--update-host HOST]
                          [--download-page URL] [--update-key BASE64]
                          [--corvantis-key BASE64] [--connect-to HOST:PORT:ADDRESS:PORT]...
                          [--cacert FILE] [--now UNIX]
  lumivox-release serve --description DESCRIPTION.json --installers FOLDER [--port N]

Exit status: 0 on success, 1 when an input is refused, 2 when the command line is wrong.
)";

struct Command {
    std::string_view name;
    Outcome (*run)(std::span<const std::string_view>);
};

constexpr std::array<Command, 5> kCommands = {{
    {"keygen", lumivox::release::keygen},
    {"sign-suite", lumivox::release::signSuite},
    {"sign-corvantis", lumivox::release::signCorvantis},
    {"inspect", lumivox::release::inspect},
    {"serve", lumivox::release::serve},
}};

// A message quotes file names and values as given; control characters in them are shown
// escaped so that every message stays on its one line.
std::string oneLine(std::string_view message) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string line;
    for (char c : message) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 0xf];
        } else {
            line += c;
        }
    }
    return line;
}

int report(const Failure& failure) {
    if (failure.kind == Failure::Kind::verbatim) {
        std::cerr << failure.message << '\n';
        return 1;
    }
    std::cerr << "lumivox-release: " << oneLine(failure.message) << '\n';
    return failure.kind == Failure::Kind::usage ? 2 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    if (args.empty()) {
        return report({Failure::Kind::usage, "missing command; see lumivox-release --help"});
    }
    if (args.front() == "--help" || args.front() == "-h" || args.front() == "help") {
        std::cout << kUsage;
        return 0;
    }
    for (const Command& command : kCommands) {
        if (args.front() == command.name) {
            Outcome outcome = command.run(std::span(args).subspan(1));
            if (!outcome) {
                return report(outcome.error());
            }
            std::cout << *outcome << std::flush;
            if (!std::cout) {
                std::cerr << "lumivox-release: cannot write to standard output\n";
                return 1;
            }
            return 0;
        }
    }
    return report({Failure::Kind::usage, "unknown command \"" + std::string(args.front()) +
                                             "\"; see lumivox-release --help"});
}
