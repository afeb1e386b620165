/*
 * Picks the role to play from the command line, then from the executable's own file name, and
 * installs when neither decides.
 */
#include "demo_identity.hpp"
#include "demo_roles.hpp"
#include "demo_support.hpp"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    using namespace lumivox::demo;
    const std::vector<std::wstring> args = arguments();
    const std::wstring self = fileNameOf(ownPath());
    // Tested before the names: the temporary copy's file name matches neither of them, so it would
    // otherwise install.
    if (option(args, L"/DEMO-REMOVE=")) {
        return finishUninstall(args);
    }
    if (sameFileName(self, kUninstallerName)) {
        return beginUninstall(args);
    }
    if (sameFileName(self, identity().executable)) {
        return runApp(instance, show);
    }
    return install(args);
}
