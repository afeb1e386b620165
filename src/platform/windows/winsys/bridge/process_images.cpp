/*
 * Tells which of several path prefixes have a running program below them, from one look at the
 * process list. below takes each process's lower-cased image path from lowered_, or asks for it,
 * and tests it against the prefixes. lowered_ lasts between calls under mutex_, keyed by process
 * id and creation time so that a reused id is not taken for the earlier process. When the list
 * cannot be had, processesBelow answers instead.
 */
#include "platform/windows/winsys/bridge/process_images.hpp"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/windows/winsys/processes.hpp"
#include "platform/windows/winsys/windows_paths.hpp"

namespace lumivox::winsys {

namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

struct ProcessEntry {
    DWORD id;
    LONGLONG created;
};

// The running processes, from the same list that a Toolhelp snapshot is made of; nothing when
// the system does not give it.
std::optional<std::vector<ProcessEntry>> runningProcesses() {
    std::vector<std::byte> buffer(256 * 1024);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(
            SystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            // The extra room allows for processes that start before the next attempt. From 256
            // KiB, a need of 700 KiB gives 764 KiB; with 300 KiB needed, doubling wins and gives
            // 512 KiB.
            buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 64 * 1024));
            continue;
        }
        if (status < 0) {
            return std::nullopt;
        }
        std::vector<ProcessEntry> entries;
        for (std::size_t offset = 0;;) {
            const auto* process =
                reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buffer.data() + offset);
            entries.push_back(
                {static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(process->UniqueProcessId)),
                 process->CreateTime.QuadPart});
            // Offsets count from the current entry, not from the start of the buffer, and zero
            // marks the last one.
            if (process->NextEntryOffset == 0) {
                break;
            }
            offset += process->NextEntryOffset;
        }
        return entries;
    }
    return std::nullopt;
}

}  // namespace

std::vector<bool> ProcessImages::below(std::span<const std::wstring> prefixes) {
    std::vector<bool> found(prefixes.size(), false);
    if (prefixes.empty()) {
        return found;
    }
    auto processes = runningProcesses();
    if (!processes) {
        return processesBelow(prefixes);
    }
    std::lock_guard lock(mutex_);
    std::map<Key, std::wstring> current;
    for (const ProcessEntry& process : *processes) {
        const Key key{process.id, process.created};
        const std::wstring* lowered = nullptr;
        std::wstring opened;
        if (auto known = lowered_.find(key); known != lowered_.end()) {
            // Moving the text out spoils the old entry, but lowered_ is replaced as a whole below.
            // The pointer stays valid while current grows, since map nodes do not move.
            lowered = &current.emplace(key, std::move(known->second)).first->second;
        } else if (auto image = imagePathOf(process.id)) {
            opened = lowerCase(*image);
            // Without a creation time an id alone could name a later process: not kept.
            lowered = process.created != 0 ? &current.emplace(key, std::move(opened)).first->second
                                           : &opened;
        }
        // A process that cannot be opened is skipped, as in processesBelow, and asked again
        // at the next look.
        if (lowered == nullptr) {
            continue;
        }
        // The match is exact against lower-case text, so the prefixes must already be in lower
        // case.
        for (std::size_t i = 0; i < prefixes.size(); ++i) {
            if (!found[i] && lowered->starts_with(prefixes[i])) {
                found[i] = true;
            }
        }
    }
    // Only processes seen in this look are carried over, which drops those that have ended.
    lowered_ = std::move(current);
    return found;
}

}  // namespace lumivox::winsys
