#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// What every target shares: a failed oracle stops the run with a message that names the
// check, and a fuzz input is cut into the fields a target needs.
namespace lumivox::fuzz {

[[noreturn]] inline void oracleFailed(const char* check, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: oracle failed: %s\n", file, line, check);
    std::abort();
}

#define FUZZ_CHECK(condition)                                              \
    do {                                                                   \
        if (!(condition)) {                                                \
            ::lumivox::fuzz::oracleFailed(#condition, __FILE__, __LINE__); \
        }                                                                  \
    } while (false)

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The oracles' own lower-casing of A to Z, kept apart from the code under test.
inline std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Reads an input as fields separated by a byte that hand-made seeds can type: the first
// field ends at the first separator, the last field takes the rest.
class Fields {
  public:
    Fields(std::string_view text, char separator = '\x01') : rest_(text), separator_(separator) {}

    std::string_view next() {
        auto end = rest_.find(separator_);
        std::string_view field = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        return field;
    }
    std::string_view rest() const { return rest_; }
    bool empty() const { return rest_.empty(); }

  private:
    std::string_view rest_;
    char separator_;
};

}  // namespace lumivox::fuzz
