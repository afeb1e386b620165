#include "core/http_request_rules.hpp"

#include <algorithm>

namespace lumivox {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isToken(std::string_view text) {
    constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [&](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               kSymbols.find(c) != std::string_view::npos;
    });
}

bool isSafeHeaderValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

std::unexpected<Error> requestBuildFailure(std::string_view why) {
    return std::unexpected(Error("HTTP request cannot be built: " + std::string(why)));
}

Status checkRequestShape(const HttpRequest& request) {
    if (!isToken(request.method)) {
        return requestBuildFailure("invalid method");
    }
    if (request.method == "HEAD" && !request.body.empty()) {
        return requestBuildFailure("a HEAD request carries no body");
    }
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isSafeHeaderValue(value)) {
            return requestBuildFailure("invalid header " + name);
        }
    }
    return {};
}

void AnswerHeaderLines::add(std::string_view line) {
    if (line.empty()) {
        return;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded continuation. Before any field, or after a refused line, it has
        // no field of its own to join: joined to the field before a refused line, it would
        // change a value the host never sent that way.
        if (!fields_.empty() && !lastRefused_) {
            fields_.back().second.append(" ").append(trimmed(line));
        }
        return;
    }
    lastRefused_ = true;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // The name runs up to the colon, untrimmed: "Content-Length : 5" is no header, as it
        // would be read differently by whoever sits between the launcher and the host.
        std::string_view name = line.substr(0, colon);
        if (isToken(name)) {
            fields_.emplace_back(std::string(name), std::string(trimmed(line.substr(colon + 1))));
            lastRefused_ = false;
        }
    }
}

void AnswerHeaderLines::clear() {
    fields_.clear();
    lastRefused_ = false;
}

}  // namespace lumivox
