#pragma once

#include <windows.h>

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace lumivox::winsys {

// The image paths of the running processes, kept from one look to the next so that a look
// opens only the processes that started since the last one. Opening a process and asking for
// its image are round trips to the wineserver under Wine, and the host looks several times a
// second. A process is known by its id together with its creation time, which no later process
// with the same id shares; the image of a process never changes while it runs.
class ProcessImages {
  public:
    // For each of `prefixes` (see directoryPrefix), whether any process's lower-cased image
    // path begins with it: the answers of processesBelow, from the processes running now.
    std::vector<bool> below(std::span<const std::wstring> prefixes);

  private:
    // Process id and creation time.
    using Key = std::pair<DWORD, LONGLONG>;

    std::mutex mutex_;
    std::map<Key, std::wstring> lowered_;
};

}  // namespace lumivox::winsys
