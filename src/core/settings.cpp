/*
 * Copies the build's constants into a Settings field by field; designated initializers must follow
 * the struct's declaration order, so a new field goes in the same place in both.
 */
#include "core/settings.hpp"

#include "core/settings_defaults.hpp"

namespace lumivox {

Settings Settings::fromBuild() {
    namespace build = build_settings;
    return Settings{
        .defaultServer = build::kDefaultServer,
        .mainSite = build::kMainSite,
        .companionHost = build::kCompanionHost,
        .updateHost = build::kUpdateHost,
        .downloadPage = build::kDownloadPage,
        .updateKey = build::kUpdateKey,
        .corvantisKey = build::kCorvantisKey,
        .version = build::kVersion,
        .installerPublisher = build::kInstallerPublisher,
    };
}

}  // namespace lumivox
