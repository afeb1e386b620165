#include "release/arguments.hpp"

#include <algorithm>
#include <charconv>

namespace lumivox::release {
namespace {

const OptionSpec* findSpec(std::span<const OptionSpec> specs, std::string_view name) {
    auto found = std::ranges::find(specs, name, &OptionSpec::name);
    return found == specs.end() ? nullptr : &*found;
}

}  // namespace

std::expected<Arguments, Failure> Arguments::parse(
    std::span<const std::string_view> args, std::span<const OptionSpec> specs,
    std::span<const std::string_view> positionalNames) {
    Arguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (optionsEnded || !arg.starts_with("-") || arg == "-") {
            parsed.positionals_.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (auto equals = arg.find('='); equals != std::string_view::npos) {
            name = arg.substr(0, equals);
            inlineValue = arg.substr(equals + 1);
        }
        const OptionSpec* spec = findSpec(specs, name);
        if (spec == nullptr) {
            return usageError("unknown option " + std::string(name));
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return usageError(std::string(name) + " needs a value");
        }
        auto& slot = parsed.options_[std::string(name)];
        if (!slot.empty() && !spec->repeatable) {
            return usageError(std::string(name) + " may be given only once");
        }
        slot.push_back(std::move(value));
    }
    for (const OptionSpec& spec : specs) {
        if (spec.required && !parsed.options_.contains(spec.name)) {
            return usageError("missing " + std::string(spec.name));
        }
    }
    if (parsed.positionals_.size() > positionalNames.size()) {
        return usageError("unexpected argument " + parsed.positionals_[positionalNames.size()]);
    }
    if (parsed.positionals_.size() < positionalNames.size()) {
        return usageError("missing " + std::string(positionalNames[parsed.positionals_.size()]));
    }
    return parsed;
}

std::optional<std::string> Arguments::value(std::string_view option) const {
    auto found = options_.find(option);
    if (found == options_.end()) {
        return std::nullopt;
    }
    return found->second.front();
}

std::vector<std::string> Arguments::values(std::string_view option) const {
    auto found = options_.find(option);
    return found == options_.end() ? std::vector<std::string>{} : found->second;
}

std::expected<std::int64_t, Failure> parseSeconds(std::string_view option, std::string_view text) {
    std::int64_t seconds = 0;
    bool digitsOnly =
        !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (!digitsOnly || error != std::errc() || end != text.data() + text.size()) {
        return usageError(std::string(option) + " takes whole seconds, not \"" + std::string(text) +
                          "\"");
    }
    return seconds;
}

}  // namespace lumivox::release
