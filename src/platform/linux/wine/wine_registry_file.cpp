#include "platform/linux/wine/wine_registry_file.hpp"

#include <cstdint>

#include "core/ascii_text.hpp"

namespace lumivox {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = lowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads Wine's escaped text from `text` up to the unescaped `end` character (or the end of
// the text), leaving `text` after it. Wine writes a backslash or the delimiter with a
// backslash before it, control characters as C escapes, and every character outside ASCII
// as "\x" with up to four hexadecimal digits of its UTF-16 code unit.
std::optional<std::string> unescape(std::string_view& text, char end) {
    std::string out;
    std::uint32_t highSurrogate = 0;
    auto flushSurrogate = [&] {
        if (highSurrogate != 0) {
            appendUtf8(out, 0xFFFD);
            highSurrogate = 0;
        }
    };
    while (!text.empty()) {
        char c = text.front();
        text.remove_prefix(1);
        if (c == end) {
            flushSurrogate();
            return out;
        }
        if (c != '\\' || text.empty()) {
            flushSurrogate();
            out += c;
            continue;
        }
        char escaped = text.front();
        text.remove_prefix(1);
        if (escaped != 'x') {
            flushSurrogate();
            switch (escaped) {
                case 'a':
                    out += '\a';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'e':
                    out += '\x1b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'v':
                    out += '\v';
                    break;
                case '0':
                    out += '\0';
                    break;
                default:
                    out += escaped;
                    break;
            }
            continue;
        }
        std::uint32_t unit = 0;
        int digits = 0;
        while (digits < 4 && !text.empty() && hexDigit(text.front()) >= 0) {
            unit = unit * 16 + static_cast<std::uint32_t>(hexDigit(text.front()));
            text.remove_prefix(1);
            ++digits;
        }
        if (digits == 0) {
            return std::nullopt;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            flushSurrogate();
            highSurrogate = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            if (highSurrogate == 0) {
                appendUtf8(out, 0xFFFD);
            } else {
                appendUtf8(out, 0x10000 + ((highSurrogate - 0xD800) << 10) + (unit - 0xDC00));
                highSurrogate = 0;
            }
        } else {
            flushSurrogate();
            appendUtf8(out, unit);
        }
    }
    return std::nullopt;  // the closing delimiter is missing
}

// `"name"="text"` or `"name"=str(2):"text"`; nothing for other value types and the default
// value.
std::optional<std::pair<std::string, std::string>> stringValueLine(std::string_view line) {
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    auto name = unescape(line, '"');
    if (!name || !line.starts_with('=')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    if (line.starts_with("str(2):")) {
        line.remove_prefix(7);
    }
    if (!line.starts_with('"')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    auto value = unescape(line, '"');
    if (!value) {
        return std::nullopt;
    }
    return std::pair{std::move(*name), std::move(*value)};
}

// The key named by a "[...] timestamp" line.
std::optional<std::string> keyLine(std::string_view line) {
    if (!line.starts_with('[')) {
        return std::nullopt;
    }
    line.remove_prefix(1);
    return unescape(line, ']');
}

// `keyPath` as Wine writes it between the brackets when it is printable ASCII: a backslash
// and the brackets with a backslash before them. Nothing for other keys.
std::optional<std::string> escapedAsciiKey(std::string_view keyPath) {
    std::string escaped;
    for (char c : keyPath) {
        if (c < 0x20 || c > 0x7e) {
            return std::nullopt;
        }
        if (c == '\\' || c == '[' || c == ']') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

std::optional<RegistryStrings> readWineRegistryKey(std::string_view fileText,
                                                   std::string_view keyPath) {
    std::optional<RegistryStrings> found;
    bool inKey = false;
    // The system registry holds tens of thousands of keys: compared as written, they need not
    // be decoded one by one. Only a key with "\x" in it may hold a character written as a code.
    const std::optional<std::string> escapedKey = escapedAsciiKey(keyPath);
    const auto sameKey = [&](std::string_view line) {
        if (escapedKey && line.find("\\x") == std::string_view::npos) {
            return line.size() > escapedKey->size() + 1 && line[escapedKey->size() + 1] == ']' &&
                   equalIgnoringAsciiCase(line.substr(1, escapedKey->size()), *escapedKey);
        }
        auto key = keyLine(line);
        return key && equalIgnoringAsciiCase(*key, keyPath);
    };
    while (!fileText.empty()) {
        const std::size_t newline = fileText.find('\n');
        std::string_view line = fileText.substr(0, newline);
        fileText.remove_prefix(newline == std::string_view::npos ? fileText.size() : newline + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.starts_with('[')) {
            if (inKey) {
                break;  // a key is written once; the next one begins here
            }
            inKey = sameKey(line);
            if (inKey) {
                found.emplace();
            }
            continue;
        }
        if (!inKey) {
            continue;
        }
        if (auto value = stringValueLine(line)) {
            found->push_back(std::move(*value));
        }
    }
    return found;
}

std::string registryString(const RegistryStrings& values, std::string_view name) {
    for (const auto& [valueName, value] : values) {
        if (equalIgnoringAsciiCase(valueName, name)) {
            // A string value ends at its first NUL, as the adapter reads it.
            return value.substr(0, value.find('\0'));
        }
    }
    return {};
}

}  // namespace lumivox
