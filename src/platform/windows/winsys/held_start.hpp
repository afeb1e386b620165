#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/windows/winsys/process_start.hpp"

namespace lumivox::winsys {

// Starts `program` as startProcess does, but suspended, and lets it run only when the file its
// image was mapped from is the file `held` has open. Otherwise the process is ended before any
// of its code ran, and the error has the identity notVerified. A path names a file only at the
// moment it is looked up (a link or junction above it may be re-pointed in between); the
// image's file identity is what Windows actually started.
// When `publisher` is not empty, the held file must first pass checkPublisher, or nothing starts.
Result<StartedProcess> startHeld(HANDLE held, std::string_view publisher, std::string_view program,
                                 const std::vector<std::string>& arguments,
                                 std::optional<std::string_view> folder, WORD show);

}  // namespace lumivox::winsys
