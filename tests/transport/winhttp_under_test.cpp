/*
 * Builds the WinHTTP transport for the transport tests and tells them what this platform cannot
 * show. makeTransport turns the test's proxy choice and tuning into transport options. knownLimits
 * picks its reasons by whether the process runs under Wine. SystemProxyOverride changes the proxy
 * variables while it lives and puts the former values back at its end.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/windows/winhttp_transport.hpp"
#include "transport_under_test.hpp"

namespace lumivox::transport_test {

std::unique_ptr<HttpTransport> makeTransport(ProxyChoice proxy, const Tuning& tuning) {
    WinHttpTransportOptions options;
    options.proxy = proxy == ProxyChoice::none ? WinHttpTransportOptions::Proxy::none
                                               : WinHttpTransportOptions::Proxy::system;
    options.silenceLimit = tuning.silenceLimit;
    options.clock = tuning.clock;
    return std::make_unique<WinHttpTransport>(options);
}

namespace {

// Wine's ntdll exports wine_get_version and Windows' own does not, so finding the name tells the
// two apart.
bool underWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

const KnownLimits& knownLimits() {
    static const KnownLimits limits{
        .systemProxy = underWine() ? "Wine's WinHTTP connects directly under "
                                     "WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, whatever the proxy "
                                     "settings say"
                                   : "a test cannot change Windows' proxy settings without "
                                     "changing them for the whole machine",
        .chunkedBodyBreakingOff = underWine() ? "Wine's WinHTTP ends a chunked body whose "
                                                "connection breaks off as if it were complete"
                                              : nullptr,
    };
    return limits;
}

namespace {

std::optional<std::string> environment(const char* name) {
    char value[4096];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // 0 means there is no value; a value that does not fit returns the size it needs, 4096 or
    // more, and the buffer then holds no usable text.
    if (length == 0 || length >= sizeof value) {
        return std::nullopt;
    }
    return std::string(value, length);
}

}  // namespace

// Wine's default proxy setting comes from the http_proxy variable when its registry names none:
// what the direct case must ignore.
SystemProxyOverride::SystemProxyOverride(const std::string& proxyUrl) {
    for (const char* name : {"http_proxy", "no_proxy"}) {
        // Both values are read before either is changed, so that the destructor has the former
        // ones.
        saved_.emplace_back(name, environment(name));
    }
    SetEnvironmentVariableA("http_proxy", proxyUrl.c_str());
    SetEnvironmentVariableA("no_proxy", nullptr);
}

SystemProxyOverride::~SystemProxyOverride() {
    for (const auto& [name, value] : saved_) {
        // A null value deletes the variable, which is how one that was unset becomes unset again.
        SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
    }
}

}  // namespace lumivox::transport_test
