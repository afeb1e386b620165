#pragma once

#include <span>
#include <string_view>

#include "release/outcome.hpp"

namespace lumivox::release {

// Each command takes the arguments after its name and returns what it prints on standard
// output; nothing is printed before the whole command has succeeded.
Outcome keygen(std::span<const std::string_view> args);
Outcome signSuite(std::span<const std::string_view> args);
Outcome signCorvantis(std::span<const std::string_view> args);
Outcome inspect(std::span<const std::string_view> args);
// Runs until it receives SIGINT, SIGTERM or SIGHUP; what it prints comes while it runs.
Outcome serve(std::span<const std::string_view> args);

}  // namespace lumivox::release
