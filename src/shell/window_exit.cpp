/*
 * The window is held weakly and locked twice, because it may go between posting the request and
 * running it.
 */
#include "shell/window_exit.hpp"

#include <utility>

namespace lumivox {

std::function<void()> exitThroughWindowThread(std::weak_ptr<WebViewWindow> window) {
    return [window = std::move(window)] {
        if (auto target = window.lock()) {
            target->post([window] {
                if (auto current = window.lock()) {
                    current->endLoop();
                }
            });
        }
    };
}

}  // namespace lumivox
