#pragma once

#include <memory>
#include <string_view>

#include "core/error.hpp"
#include "core/system.hpp"

namespace lumivox {

// System's file operations on a POSIX host. A new file is created with O_EXCL and
// O_NOFOLLOW, so a link planted at its name fails the creation instead of being followed. A
// held file is opened without following a link and read through that one descriptor; POSIX
// has no way to stop other processes of the same user from writing to it, so on this host
// holding guards against a swapped name, not against a writer.
Result<std::unique_ptr<NewFile>> createNewPosixFile(std::string_view path);
Result<std::unique_ptr<HeldFile>> holdPosixFile(std::string_view path);

}  // namespace lumivox
