#pragma once

#include <filesystem>

#include "platform/linux/unique_fd.hpp"

namespace lumivox {

// Notices a Wine session of a prefix starting without looking at the processes, which costs a
// pass over all of /proc: the wineserver reads the prefix's userdef.reg as the session starts
// (and writes it as the session ends), and no other program of Wine, nor this launcher, opens
// that file.
class WineSessionWatch {
  public:
    // Not watching when the prefix folder does not exist or inotify is not available.
    explicit WineSessionWatch(const std::filesystem::path& prefix);

    bool watching() const { return static_cast<bool>(inotify_); }
    // Whether userdef.reg was opened since the last call, or the watch cannot tell (its events
    // overflowed, or the folder went away). Never blocks.
    bool sessionFileOpened();

  private:
    UniqueFd inotify_;
};

}  // namespace lumivox
