#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One program plays every part of a demo app: its installer, the app itself once copied into
// the install folder under the app's file name, and the uninstaller copied beside it.
namespace lumivox::demo {

// Installs like a per-user Inno Setup installer run with /VERYSILENT: copies the app and its
// uninstaller into the folder of /DIR= (else %LOCALAPPDATA%\Programs\<name>) and writes the
// uninstall entry. Every other switch is accepted and has no effect. The exit code follows
// Inno Setup's: 0 installed, 4 failed during the installation.
int install(const std::vector<std::wstring>& args);

// The uninstaller in the install folder: hands the work to a copy of itself in the temporary
// folder, which can remove the install folder once this process has gone, and ends at once.
int beginUninstall(const std::vector<std::wstring>& args);
// That copy: removes the app, the uninstaller, the folder when nothing else is left in it, and
// the uninstall entry, the last so that whoever waits for it finds everything gone.
int finishUninstall(const std::vector<std::wstring>& args);

// The app: one window showing its name and version, which ends the app when it is closed.
int runApp(HINSTANCE instance, int show);

}  // namespace lumivox::demo
