#pragma once

// Winsock brings windows.h itself, after its own declarations.
#include <winsock2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

// The stand-in's connection to the real page's browser on the Linux side
// (tests/web/windows/browser-side.mjs): one JSON object per line each way over loopback TCP, at
// the address LUMIVOX_WEBVIEW2_STANDIN_BROWSER names ("127.0.0.1:PORT"). What arrives is handed,
// on the window thread, to the function given, and {"type": "gone"} when the other side ends the
// connection first; sending is from the window thread.
namespace lumivox::webview2_standin {

class BrowserLink {
  public:
    using Receive = std::function<void(const nlohmann::json& message)>;
    // `post` runs a task on the window thread. Null when no browser is named or none answers.
    static std::unique_ptr<BrowserLink> connect(std::function<void(std::function<void()>)> post,
                                                Receive receive);
    ~BrowserLink();
    BrowserLink(const BrowserLink&) = delete;
    BrowserLink& operator=(const BrowserLink&) = delete;

    void send(const nlohmann::json& message);

  private:
    BrowserLink(SOCKET socket, std::function<void(std::function<void()>)> post, Receive receive);
    void read();

    SOCKET socket_;
    std::function<void(std::function<void()>)> post_;
    // Shared with the tasks the reader posts, so that one arriving after the link ended does
    // nothing.
    std::shared_ptr<Receive> receive_;
    std::thread reader_;
};

}  // namespace lumivox::webview2_standin
