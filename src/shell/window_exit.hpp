#pragma once

#include <functional>
#include <memory>

#include "page/web_view.hpp"

namespace lumivox {

// The Manager's `Exit`: callable from any thread (a self-update's job calls it once the new
// installer runs), it returns at once and the window's message loop ends when the window thread
// reaches the request, never touching the window from the calling thread. Nothing once the
// window is gone.
std::function<void()> exitThroughWindowThread(std::weak_ptr<WebViewWindow> window);

}  // namespace lumivox
