/*
 * Reads a file's identity from an open handle and compares two such readings. fileIdentity must
 * get the volume serial and 64-bit index, and adds the 128-bit pair when the system supplies it.
 * sameFileAs consults that pair only when both sides have an id, so a one-sided id is not a
 * mismatch.
 */
#include "platform/windows/winsys/file_identity.hpp"

#include <cstring>

namespace lumivox::winsys {

bool FileIdentity::sameFileAs(const FileIdentity& other) const {
    if (volume != other.volume || index != other.index) {
        return false;
    }
    if (id128 && other.id128) {
        return volume128 == other.volume128 && *id128 == *other.id128;
    }
    return true;
}

std::optional<FileIdentity> fileIdentity(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file, &information)) {
        return std::nullopt;
    }
    FileIdentity identity;
    identity.volume = information.dwVolumeSerialNumber;
    // The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 0x100000005.
    identity.index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    FILE_ID_INFO wide{};
    // Failure here is no error: both wide fields stay empty and the narrow ones decide.
    if (GetFileInformationByHandleEx(file, FileIdInfo, &wide, sizeof wide)) {
        identity.volume128 = wide.VolumeSerialNumber;
        std::array<unsigned char, 16> id{};
        static_assert(sizeof wide.FileId == sizeof id);
        std::memcpy(id.data(), &wide.FileId, id.size());
        identity.id128 = id;
    }
    return identity;
}

}  // namespace lumivox::winsys
