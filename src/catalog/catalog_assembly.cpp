/*
 * Joins the suite catalog and the companion's entry into the one list the manager shows. The
 * companion is fetched on a second thread while the calling thread fetches the suite, and both are
 * awaited before anything is merged. With companion feeds configured, a failed side becomes
 * built-in entries plus a warning, so only an ended context makes the call fail.
 */
#include <future>
#include <thread>

#include "catalog/catalog.hpp"
#include "catalog/version_rules.hpp"

namespace lumivox {

namespace {

constexpr std::string_view kSuiteWarning =
    "Ovidra・Pellin・Mireloの更新情報を取得できませんでした。更新を確認し直してください。";
constexpr std::string_view kSuiteUpdateError =
    "更新情報を取得できません。インストール済みのアプリは起動できます。";
constexpr std::string_view kCorvantisWarning =
    "Corvantis Desktopの更新情報を取得・検証できませんでした。更新を確認し直してください。";
constexpr std::string_view kCorvantisUpdateError =
    "更新情報を取得・検証できません。インストール済みのアプリは起動できます。";

struct CorvantisResult {
    App app;
    std::optional<Error> err;
};

}  // namespace

Result<Catalog> Client::Catalog(const Context& context) const {
    // Without companion feeds there is no companion entry, and a suite failure is returned as it
    // is.
    if (corvantisFeeds.empty()) {
        return suiteCatalog(context);
    }

    // The companion feed runs beside the suite catalog; the promise holds its one result, so
    // the task finishes whether or not anyone is waiting yet.
    std::promise<CorvantisResult> companionPromise;
    // The future must be taken before the promise moves into the task.
    std::future<CorvantisResult> companionFuture = companionPromise.get_future();
    // The jthread joins when it goes out of scope, so the captured `this` stays valid for the task
    // on every way out.
    std::jthread companionTask([this, context, promise = std::move(companionPromise)]() mutable {
        auto [app, err] = corvantisCatalog(context);
        promise.set_value(CorvantisResult{std::move(app), std::move(err)});
    });

    auto suite = suiteCatalog(context);
    CorvantisResult companion = companionFuture.get();

    // Checked before merging; otherwise a cancelled call would look like feed failures and return
    // a list full of warnings.
    if (auto ended = context.err()) {
        return std::unexpected(*ended);
    }

    lumivox::Catalog catalog;
    if (suite) {
        catalog = std::move(*suite);
    } else {
        for (App app : suiteApps()) {
            app.UpdateError = std::string(kSuiteUpdateError);
            catalog.Apps.push_back(std::move(app));
        }
        catalog.warnings.emplace_back(kSuiteWarning);
    }

    App companionEntry = std::move(companion.app);
    if (companion.err) {
        // The entry that came with an error is discarded for the built-in one.
        companionEntry = corvantisApp();
        companionEntry.UpdateError = std::string(kCorvantisUpdateError);
        catalog.warnings.emplace_back(kCorvantisWarning);
    }
    // The companion goes first: three suite apps give four entries, with the companion at index 0.
    catalog.Apps.insert(catalog.Apps.begin(), std::move(companionEntry));
    return catalog;
}

}  // namespace lumivox
