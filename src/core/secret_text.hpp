#pragma once

#include <string>

#include "core/json.hpp"

// For credentials held in ordinary strings: their bytes are overwritten before the memory goes
// back to the allocator, where the next owner of the block could read them.
namespace lumivox {

// Overwrites every byte of `text` with zero, in writes the compiler may not drop, then empties
// it (its memory stays with it).
void wipe(std::string& text) noexcept;

// Wipes every string value of a parsed document, however deeply nested. Member names stay.
void wipeStrings(json::Value& document) noexcept;

// Wipes a string when the scope ends, however it ends.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() { wipe(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& text_;
};

}  // namespace lumivox
