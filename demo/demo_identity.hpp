#pragma once

// Which app and version one build of the demo program is; each installer build links its own.
namespace lumivox::demo {

struct Identity {
    const wchar_t* appId;       // the installer's AppId, a GUID in braces
    const wchar_t* name;        // display name, also the default install folder's name
    const wchar_t* executable;  // the app's file name in the install folder
    const wchar_t* version;     // the version the installer writes as DisplayVersion
};

const Identity& identity();

}  // namespace lumivox::demo
