#pragma once

#include <optional>
#include <string>

// The process's environment as Windows keeps it, in UTF-16. The narrow getenv reads it in the
// ANSI code page, which cannot carry a Japanese folder name on a machine set to another language
// (nor every name on a Japanese one).
namespace lumivox::winsys {

// The variable's value; nothing when it is not set.
std::optional<std::wstring> environmentVariable(const wchar_t* name);

}  // namespace lumivox::winsys
