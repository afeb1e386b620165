#pragma once

#include <string_view>

namespace lumivox {

// The job's message whenever the file about to run is not what was published: a download that
// fails its digest, a held file whose bytes changed, or a program that is not the held file.
inline constexpr std::string_view kInstallerMismatch =
    "ダウンロードしたファイルが公開されたものと一致しません。安全のため中止しました";

}  // namespace lumivox
