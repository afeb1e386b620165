// The reader of the registry files in a Wine prefix. A key written the way Wine writes it,
// after whatever text the input puts before it, must read back with every string value it
// holds, by its path in any ASCII letter case.
//
// Input: fields separated by 0x01: the text that comes first in the file, the key's path, then
// value names and values in turn. One byte of options comes first.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "platform/linux/wine/wine_registry_file.hpp"

namespace {

using namespace lumivox;

// Well-formed UTF-8 as code points; any other byte is dropped.
std::u32string codePoints(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        int length = lead < 0x80   ? 1
                     : lead < 0xC2 ? 0
                     : lead < 0xE0 ? 2
                     : lead < 0xF0 ? 3
                     : lead < 0xF5 ? 4
                                   : 0;
        char32_t value = length <= 1 ? lead : lead & (0xFF >> (length + 1));
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && value >= smallest[length] && value <= 0x10FFFF &&
                !(value >= 0xD800 && value <= 0xDFFF);
        if (!valid) {
            ++i;
            continue;
        }
        out.push_back(value);
        i += length;
    }
    return out;
}

std::string utf8(std::u32string_view text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// As Wine writes text: a backslash before a backslash and before the delimiters, every
// character outside printable ASCII as "\x" and its UTF-16 code units.
std::string escaped(std::u32string_view text, std::string_view delimiters) {
    std::string out;
    auto unit = [&](unsigned value) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%04x", value);
        out += code;
    };
    for (char32_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            if (c == '\\' || delimiters.find(static_cast<char>(c)) != std::string_view::npos) {
                out += '\\';
            }
            out += static_cast<char>(c);
        } else if (c < 0x10000) {
            unit(static_cast<unsigned>(c));
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string flipCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t options = data[0];
    fuzz::Fields fields(fuzz::asText(data + 1, size - 1));
    const std::string before(fields.next());
    const std::u32string keyPath = codePoints(fields.next());
    RegistryStrings values;
    while (!fields.empty()) {
        const std::u32string name = codePoints(fields.next());
        const std::u32string value = codePoints(fields.next());
        if (!name.empty()) {
            values.emplace_back(utf8(name), utf8(value));
        }
    }
    const std::string key = utf8(keyPath);

    // Whatever the text, reading it never fails worse than finding nothing.
    auto early = readWineRegistryKey(before, key);
    if (early.has_value() || key.empty()) {
        return 0;  // the text before holds the key already, which then wins
    }

    const std::string lineEnd = (options & 1) != 0 ? "\r\n" : "\n";
    std::string file = before;
    if (!file.empty() && !file.ends_with('\n')) {
        file += lineEnd;
    }
    file += "[" + escaped(keyPath, "[]") + "] 1700000000" + lineEnd;
    file += "#time=1d9f0c2a1b2c3d4" + lineEnd;
    file += "@=\"default\"" + lineEnd;
    file += "\"Number\"=dword:00000001" + lineEnd;
    for (const auto& [name, value] : values) {
        file += "\"" + escaped(codePoints(name), "\"") + "\"=";
        file += (options & 2) != 0 ? "str(2):" : "";
        file += "\"" + escaped(codePoints(value), "\"") + "\"" + lineEnd;
    }
    file += lineEnd + "[" + escaped(keyPath, "[]") + "\\\\Other] 1700000001" + lineEnd;
    file += "\"Later\"=\"not this key's\"" + lineEnd;

    auto read = readWineRegistryKey(file, key);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == values);
    auto folded = readWineRegistryKey(file, flipCase(key));
    FUZZ_CHECK(folded.has_value() && *folded == values);
    return 0;
}
