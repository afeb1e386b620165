/*
 * Notices a Wine session starting by an inotify watch on the prefix folder. The constructor sets
 * the watch, and sessionFileOpened drains the queued events without blocking, so its answer covers
 * the time since the previous call. Where the watch cannot tell, the answer is true.
 */
#include "platform/linux/wine/wine_session_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace lumivox {

namespace {

constexpr std::string_view kSessionFile = "userdef.reg";

}  // namespace

WineSessionWatch::WineSessionWatch(const std::filesystem::path& prefix)
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (inotify_ && ::inotify_add_watch(inotify_.get(), prefix.c_str(),
                                        IN_OPEN | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        inotify_.reset();
    }
}

bool WineSessionWatch::sessionFileOpened() {
    if (!inotify_) {
        return true;
    }
    bool opened = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return opened;  // EAGAIN: nothing more
        }
        for (ssize_t offset = 0; offset < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Records vary in length: the name follows the struct, and len includes its NUL
            // padding.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // After lost events or the end of the watched folder, an opening may have gone unseen,
            // so one is assumed.
            if ((event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                opened = true;
            } else if (event->len > 0 &&
                       std::string_view(event->name, ::strnlen(event->name, event->len)) ==
                           kSessionFile) {
                opened = true;
            }
        }
    }
}

}  // namespace lumivox
