#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

// Compiled only into lumivox-launcher-testhook (docs/testing.md): lets an end-to-end test run
// script in the launcher's page.
namespace lumivox {

// Connects to the Unix socket at `socketPath` and serves it until it closes: each line received
// is the body of an async JavaScript function, run in the page through `post` on the window
// thread (`view` gives the page's view there, null once the window is gone); each result goes
// back as one JSON line, {"ok":true,"value":...} or {"ok":false,"error":"..."}, in order.
void startWebViewTestHook(const std::string& socketPath,
                          std::function<void(std::function<void()>)> post,
                          std::function<WebKitWebView*()> view);

}  // namespace lumivox
