#include "release/setting_checks.hpp"

#include <algorithm>
#include <cstdint>

#include "core/base64.hpp"

namespace lumivox::release {
namespace {

bool isAlphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isLabel(std::string_view label) {
    return !label.empty() && label.size() <= 63 && isAlphanumeric(label.front()) &&
           isAlphanumeric(label.back()) &&
           std::ranges::all_of(label, [](char c) { return isAlphanumeric(c) || c == '-'; });
}

bool isPort(std::string_view text) {
    return text.size() <= 5 &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isHostName(std::string_view text) {
    while (true) {
        auto dot = text.find('.');
        if (!isLabel(text.substr(0, dot))) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(dot + 1);
    }
}

bool isHttpsOrigin(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    return text.starts_with(scheme) && isHostName(text.substr(scheme.size()));
}

bool isDownloadPage(std::string_view text) {
    constexpr std::string_view path = "/download";
    return text.ends_with(path) && isHttpsOrigin(text.substr(0, text.size() - path.size()));
}

bool isUpdateKey(std::string_view text) {
    auto key = base64Decode(text);
    return key && key->size() == 65 && key->front() == 0x04;
}

bool isCorvantisKey(std::string_view text) {
    auto key = base64Decode(text);
    return key && key->size() == 32;
}

bool isConnectTo(std::string_view text) {
    // HOST:PORT
    auto first = text.find(':');
    if (first == std::string_view::npos) {
        return false;
    }
    std::string_view rest = text.substr(first + 1);
    auto second = rest.find(':');
    if (second == std::string_view::npos || !isPort(rest.substr(0, second))) {
        return false;
    }
    rest.remove_prefix(second + 1);
    // ADDRESS:PORT, with an IPv6 address in brackets
    std::size_t addressEnd = 0;
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        addressEnd = close + 1;
    } else {
        addressEnd = std::min(rest.find(':'), rest.size());
    }
    return rest.substr(addressEnd, 1) == ":" && isPort(rest.substr(addressEnd + 1));
}

}  // namespace lumivox::release
