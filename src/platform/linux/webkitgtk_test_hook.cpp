/*
 * Runs scripts sent over a socket in the page and sends their results back. A detached thread
 * splits the incoming bytes into lines and posts one task for each; the task starts the script,
 * and WebKit later calls evaluated, which turns the outcome into a JSON reply. The thread, the
 * queued tasks and the running scripts share one ControlConnection, so the socket closes when the
 * last of them lets go.
 */
#include "platform/linux/webkitgtk_test_hook.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/json.hpp"

namespace lumivox {
namespace {

// The test's end of the conversation. Answers are written from the window thread, one whole
// line at a time.
class ControlConnection {
  public:
    explicit ControlConnection(int socket) : socket_(socket) {}
    ~ControlConnection() { ::close(socket_); }
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    int socket() const { return socket_; }

    void answer(const json::Value& reply) {
        // Invalid UTF-8 is replaced, since the default handler would throw. The dump has no
        // indentation and escapes newlines inside strings, so the one added below is the only one
        // in the reply.
        std::string line = reply.dump(-1, ' ', false, json::Value::error_handler_t::replace);
        line += '\n';
        std::lock_guard lock(writing_);
        std::size_t sent = 0;
        while (sent < line.size()) {
            ssize_t written = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            // A failed send drops the rest of the reply without a report.
            if (written <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(written);
        }
    }

  private:
    int socket_;
    std::mutex writing_;
};

// Carries the connection through WebKit's untyped callback pointer and keeps it alive until the
// script has finished.
struct Evaluation {
    std::shared_ptr<ControlConnection> connection;
};

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the ownership that the posted task released, so each return below frees it.
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    if (value == nullptr) {
        std::string message = error != nullptr ? error->message : "evaluation failed";
        if (error != nullptr) {
            g_error_free(error);
        }
        evaluation->connection->answer({{"ok", false}, {"error", message}});
        return;
    }
    json::Value reply = {{"ok", true}, {"value", nullptr}};
    // undefined has no JSON form, so it is answered as null, as is a value that yields no parsable
    // JSON.
    if (!jsc_value_is_undefined(value)) {
        std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_json(value, 0), &g_free);
        if (text) {
            auto parsed = json::parse(text.get(), json::Trailing::whitespaceOnly);
            if (parsed) {
                reply["value"] = std::move(*parsed);
            }
        }
    }
    g_object_unref(value);
    evaluation->connection->answer(reply);
}

}  // namespace

void startWebViewTestHook(const std::string& socketPath,
                          std::function<void(std::function<void()>)> post,
                          std::function<WebKitWebView*()> view) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    // From here the connection owns fd, so the early returns below close it.
    auto connection = std::make_shared<ControlConnection>(fd);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) {
        return;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return;
    }
    // Lives until the test closes its end; the process never waits for it.
    std::thread([connection, post = std::move(post), view = std::move(view)] {
        std::string pending;
        char buffer[4096];
        while (true) {
            ssize_t got = ::recv(connection->socket(), buffer, sizeof(buffer), 0);
            if (got <= 0) {
                return;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t end;
            // One read can hold several lines or end inside one: "return 1\nret" posts "return 1"
            // and leaves "ret" for the next read.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string body = pending.substr(0, end);
                pending.erase(0, end + 1);
                post([connection, view, body = std::move(body)] {
                    // Asked for inside the task, since the window may have gone since the line was
                    // queued.
                    WebKitWebView* page = view();
                    if (page == nullptr) {
                        connection->answer({{"ok", false}, {"error", "no window"}});
                        return;
                    }
                    // Returns before the script has finished. The body's length is passed along,
                    // and evaluated becomes the owner of the released Evaluation.
                    webkit_web_view_call_async_javascript_function(
                        page, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                        nullptr, nullptr, &evaluated,
                        std::make_unique<Evaluation>(Evaluation{connection}).release());
                });
            }
        }
    }).detach();
}

}  // namespace lumivox
