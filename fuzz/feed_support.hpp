#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json.hpp"

// What the two signed-feed targets share: bytes to sign, and the feeds' reading of a number.
namespace lumivox::fuzz {

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A whole number that fits 64 bits, written without fraction or exponent.
inline std::optional<std::int64_t> integerOf(const json::Value* value) {
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t{INT64_MAX}) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    return value->get<std::int64_t>();
}

}  // namespace lumivox::fuzz
