#pragma once

#include <expected>
#include <string>

namespace lumivox::release {

// Why a command stopped. The kind decides the exit status and how the message is shown.
struct Failure {
    enum class Kind {
        usage,     // the command line itself is wrong: exit 2
        input,     // a file, key or value was refused: exit 1
        verbatim,  // a launcher error, printed exactly as the launcher would show it: exit 1
    };
    Kind kind;
    std::string message;
};

// What a command prints on standard output once everything has succeeded.
using Outcome = std::expected<std::string, Failure>;

inline std::unexpected<Failure> usageError(std::string message) {
    return std::unexpected(Failure{Failure::Kind::usage, std::move(message)});
}

inline std::unexpected<Failure> inputError(std::string message) {
    return std::unexpected(Failure{Failure::Kind::input, std::move(message)});
}

}  // namespace lumivox::release
