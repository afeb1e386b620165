/*
 * Downloads an installer only if its catalog entry agrees with the verified release, then turns to
 * the feeds when the first address is unreachable. A feed can supply only another address:
 * version, file, size and hashes stay those fixed at the start.
 */
#include <optional>
#include <string>

#include "catalog/catalog.hpp"
#include "manager/manager.hpp"

namespace lumivox {

namespace {

constexpr std::string_view kUnverified = "Corvantisの署名付き更新情報を確認できません";

bool sameRelease(const CorvantisRelease& a, const CorvantisRelease& b) {
    return a.Version == b.Version && a.File == b.File && a.Size == b.Size && a.SHA256 == b.SHA256 &&
           a.AppSHA256 == b.AppSHA256;
}

}  // namespace

Result<std::string> Manager::downloadCorvantis(const Context& context, std::string_view fileName,
                                               const App& app) {
    if (!app.corvantis || app.Latest != app.corvantis->Version ||
        app.InstallerSHA256 != app.corvantis->SHA256) {
        return failure(std::string(kUnverified));
    }
    // The release verified at catalog time stays the one installed, whatever the feeds say now.
    const CorvantisRelease release = *app.corvantis;

    auto first = downloadFile(context, app.InstallerURL, app.InstallerSHA256, fileName, &release);
    // Success, any other error or an ended context goes straight back to the caller; only
    // unreachability justifies another address.
    if (first || !first.error().is(ErrorIdentity::unreachable) || context.done()) {
        return first;
    }

    Error lastUnreachable = first.error();
    for (const std::string& feed : Client->corvantisFeeds) {
        auto [offered, unreadable] = Client->readCorvantisFeed(context, feed);
        if (auto ended = context.err()) {
            return std::unexpected(*ended);
        }
        // If feed A repeats the first address, B offers a newer version and C the same release
        // elsewhere, only C is downloaded from.
        if (unreadable || !offered.corvantis || !sameRelease(*offered.corvantis, release) ||
            offered.InstallerURL == app.InstallerURL) {
            continue;
        }
        // Clears the failed attempt's progress before the next one.
        setJob([](Job& job) {
            job.Phase = JobPhase::downloading;
            job.Received = 0;
            job.Total = 0;
        });
        auto retried =
            downloadFile(context, offered.InstallerURL, app.InstallerSHA256, fileName, &release);
        if (!retried && retried.error().is(ErrorIdentity::unreachable)) {
            lastUnreachable = retried.error();
            continue;
        }
        return retried;
    }
    // If no feed qualified, this is still the first download's error.
    return std::unexpected(lastUnreachable);
}

}  // namespace lumivox
