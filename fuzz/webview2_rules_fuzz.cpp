// What the WebView2 window decides for itself, driven through its public calls in any order.
// The oracle holds the rules the engine promises rather than its workings: nothing is the
// launcher's, and no navigation may start, before the launcher asks for a load; the load it asked
// for may start when its address is one a string-loaded document has ("about:blank" or a
// "data:text/html" address, in any ASCII case, with or without a fragment), and its document is
// then the launcher's, fragments included; otherwise only a fragment may be navigated to; a
// document counts as the launcher's only under a name the runtime gave for a load; a new browser
// knows no document; a page message is a call exactly when it is text from the
// launcher's document, and arrives as that text in UTF-8 (written here on its own, with unpaired
// surrogates as U+FFFD).
//
// Input: a sequence of steps, each a byte choosing the call and, where it takes one, an address
// or a message as UTF-16 code units.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "platform/windows/webview2_rules.hpp"

namespace {

using namespace lumivox;

std::wstring units(FuzzedDataProvider& input) {
    const std::string bytes = input.ConsumeRandomLengthString(64);
    std::wstring text;
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    }
    return text;
}

std::wstring withoutFragment(const std::wstring& uri) {
    return uri.substr(0, uri.find(L'#'));
}

std::wstring asciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

bool stringDocumentAddress(const std::wstring& uri) {
    const std::wstring address = asciiLower(withoutFragment(uri));
    return address == L"about:blank" || address.rfind(L"data:text/html", 0) == 0;
}

void appendOracleUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string oracleUtf8(const std::wstring& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto unit = static_cast<char32_t>(text[at]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
            appendOracleUtf8(out, 0x10000 + (unit - 0xD800) * 0x400 +
                                      (static_cast<char32_t>(text[++at]) - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendOracleUtf8(out, 0xFFFD);
        } else {
            appendOracleUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    webview2::OwnDocument document;
    int loadsAskedFor = 0;  // and neither started nor given up yet
    bool anyLoad = false;
    std::set<std::wstring> runtimeNames;  // every name a started load or a commit gave

    while (input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange<int>(0, 5)) {
            case 0:
                document.expectLoad();
                ++loadsAskedFor;
                break;
            case 1:
                document.loadNotStarted();
                loadsAskedFor = std::max(0, loadsAskedFor - 1);
                break;
            case 2: {
                const std::wstring uri = units(input);
                const bool admitted = document.admitNavigation(uri);
                if (loadsAskedFor > 0 && stringDocumentAddress(uri)) {
                    FUZZ_CHECK(admitted);
                    FUZZ_CHECK(document.isOwn(uri));
                    FUZZ_CHECK(document.isOwn(withoutFragment(uri) + L"#top"));
                    runtimeNames.insert(withoutFragment(uri));
                    anyLoad = true;
                    --loadsAskedFor;
                } else if (uri.find(L'#') == std::wstring::npos) {
                    FUZZ_CHECK(!admitted);
                }
                if (!anyLoad) {
                    FUZZ_CHECK(!admitted);
                }
                break;
            }
            case 3: {
                const std::wstring source = units(input);
                document.committed(source);
                if (anyLoad) {
                    runtimeNames.insert(withoutFragment(source));
                }
                break;
            }
            case 4:
                document.forget();
                loadsAskedFor = 0;
                anyLoad = false;
                runtimeNames.clear();
                break;
            default: {
                const std::wstring source = units(input);
                std::optional<std::wstring> text;
                if (input.ConsumeBool()) {
                    text = units(input);
                }
                const bool own = document.isOwn(source);
                FUZZ_CHECK(!own || runtimeNames.contains(withoutFragment(source)));
                const auto call = webview2::pageCall(document, source, text);
                FUZZ_CHECK(call.has_value() == (own && text.has_value()));
                if (call) {
                    FUZZ_CHECK(*call == oracleUtf8(*text));
                }
                break;
            }
        }
    }
    return 0;
}
