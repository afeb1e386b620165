#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "release/outcome.hpp"

namespace lumivox::release {

struct OptionSpec {
    std::string_view name;  // with its leading "--"
    bool required = false;
    bool repeatable = false;
};

// A command line split into options (each taking one value, as "--name value" or
// "--name=value") and positional arguments. "--" ends the options.
class Arguments {
  public:
    static std::expected<Arguments, Failure> parse(
        std::span<const std::string_view> args, std::span<const OptionSpec> specs,
        std::span<const std::string_view> positionalNames);

    std::optional<std::string> value(std::string_view option) const;
    std::vector<std::string> values(std::string_view option) const;
    const std::vector<std::string>& positionals() const { return positionals_; }

  private:
    std::map<std::string, std::vector<std::string>, std::less<>> options_;
    std::vector<std::string> positionals_;
};

// Whole seconds as a plain run of decimal digits; a sign, a fraction or a value past the
// signed 64-bit range is a usage error naming `option`.
std::expected<std::int64_t, Failure> parseSeconds(std::string_view option, std::string_view text);

}  // namespace lumivox::release
