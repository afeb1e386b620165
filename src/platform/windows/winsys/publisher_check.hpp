#pragma once

#include <windows.h>

#include <string_view>

#include "core/error.hpp"

namespace lumivox::winsys {

// Whether the open `file` (named `path`, for Windows' own messages) carries a valid
// Authenticode signature whose chain Windows trusts and whose signer's subject, as Windows
// writes a distinguished name (CertNameToStrW, CERT_X500_NAME_STR, most specific part first:
// "CN=..., O=..., C=..."), is exactly `publisher`. Revocation is judged only from what Windows
// has cached, so that an offline check never waits on the network: a certificate known to be
// revoked fails, one whose status nobody cached passes. Any other outcome is an error of
// identity notVerified. The signature is read through the handle, not through the path.
Status checkPublisher(HANDLE file, std::wstring_view path, std::string_view publisher);

}  // namespace lumivox::winsys
