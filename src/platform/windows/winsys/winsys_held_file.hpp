#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <utility>

#include "core/system.hpp"
#include "platform/windows/winsys/handles.hpp"

namespace lumivox::winsys {

// The adapter's held file: its handle shares read access only (see WindowsSystem::Hold), and
// it is what a held program's image is compared with before the program may run.
class WindowsHeldFile final : public HeldFile {
  public:
    explicit WindowsHeldFile(UniqueHandle file) : file_(std::move(file)) {}

    Result<std::size_t> read(std::span<char> into) override;
    HANDLE handle() const { return file_.get(); }

  private:
    UniqueHandle file_;
};

}  // namespace lumivox::winsys
