/*
 * Gives three kinds of Windows resource an owner whose destructor releases them, so early returns
 * and exceptions do not leak them. UniqueHandle and RegistryKey can be moved but not copied, and
 * hold null once moved from or released, which makes a second release do nothing. LocalMemory
 * stays where it was made and frees its block at the end of its life. Ownership passes in with the
 * constructor argument, and get() only lends.
 */
#pragma once

#include <windows.h>

#include <utility>

namespace lumivox::winsys {

// Owns a kernel handle (process, thread, file, event, snapshot) and closes it once.
class UniqueHandle {
  public:
    UniqueHandle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE and many other calls as null; storing
    // both as null leaves one test for callers. The pseudo handle from GetCurrentProcess has the
    // same value as the former and also counts as empty.
    explicit UniqueHandle(HANDLE handle) : handle_(valid(handle) ? handle : nullptr) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        // Without this test, moving an object onto itself would close the handle it should keep.
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

    // Closes the handle now; false when Windows refused (GetLastError says why).
    bool close() {
        if (handle_ == nullptr) {
            return true;
        }
        // The member is cleared before the outcome is known, so the destructor does not try a
        // refused handle again.
        return CloseHandle(std::exchange(handle_, nullptr)) != FALSE;
    }
    void reset() { close(); }

  private:
    static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    HANDLE handle_ = nullptr;
};

// Owns an open registry key.
class RegistryKey {
  public:
    RegistryKey() = default;
    // Registry calls report failure through their return code, not a special key value, so null is
    // the only empty state.
    explicit RegistryKey(HKEY key) : key_(key) {}
    RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) {
            reset();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { reset(); }

    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }
    void reset() {
        if (key_ != nullptr) {
            RegCloseKey(std::exchange(key_, nullptr));
        }
    }

  private:
    HKEY key_ = nullptr;
};

// Owns memory that a Windows call allocated with LocalAlloc for the caller.
class LocalMemory {
  public:
    LocalMemory() = default;
    // Accepts null, so an output pointer can be handed over before the call's success is checked.
    // Memory from another allocator must not be passed, as it is released with LocalFree.
    explicit LocalMemory(void* memory) : memory_(memory) {}
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;
    ~LocalMemory() {
        if (memory_ != nullptr) {
            LocalFree(memory_);
        }
    }

  private:
    void* memory_ = nullptr;
};

}  // namespace lumivox::winsys
