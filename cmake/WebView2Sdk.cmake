# The WebView2 SDK for the Windows build, from the NuGet package that scripts/fetch-webview2.sh
# restores (pinned in cmake/webview2/webview2-sdk.csproj). The archive is checked against the
# SHA-256 recorded in cmake/webview2/webview2-sdk.sha256 and only then unpacked into the build
# folder, so the header and the loader DLL the build uses are the verified ones.
#
# Sets LUMIVOX_WEBVIEW2_FOUND, and with it the target lumivox_webview2_sdk (the SDK's headers)
# and LUMIVOX_WEBVIEW2_LOADER_DLL (the x64 WebView2Loader.dll, laid beside the launcher) and
# LUMIVOX_WEBVIEW2_NOTICES (the package's licence and notice files).

set(_lumivox_default_cache "$ENV{LUMIVOX_NUGET_CACHE}")
if(NOT _lumivox_default_cache)
    set(_lumivox_default_cache "$ENV{HOME}/.cache/lumivox/nuget")
endif()
set(LUMIVOX_NUGET_CACHE "${_lumivox_default_cache}" CACHE PATH
    "The NuGet packages folder that scripts/fetch-webview2.sh restores into")

set(_lumivox_pin "${PROJECT_SOURCE_DIR}/cmake/webview2/webview2-sdk.sha256")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             "${_lumivox_pin}")
file(STRINGS "${_lumivox_pin}" _lumivox_pin_line LIMIT_COUNT 1)
string(REGEX MATCH "^([0-9a-f]+)  (microsoft\\.web\\.webview2\\.(.+)\\.nupkg)$" _lumivox_matched
       "${_lumivox_pin_line}")
if(NOT _lumivox_matched)
    message(FATAL_ERROR "${_lumivox_pin} is not one line of \"SHA256  ARCHIVE.nupkg\"")
endif()
set(_lumivox_sha256 "${CMAKE_MATCH_1}")
set(_lumivox_archive_name "${CMAKE_MATCH_2}")
set(LUMIVOX_WEBVIEW2_VERSION "${CMAKE_MATCH_3}")
set(_lumivox_archive
    "${LUMIVOX_NUGET_CACHE}/microsoft.web.webview2/${LUMIVOX_WEBVIEW2_VERSION}/${_lumivox_archive_name}")

set(LUMIVOX_WEBVIEW2_FOUND FALSE)
if(NOT EXISTS "${_lumivox_archive}")
    message(WARNING "WebView2 SDK ${LUMIVOX_WEBVIEW2_VERSION} not found in ${LUMIVOX_NUGET_CACHE} "
                    "(scripts/fetch-webview2.sh fetches it with dotnet): LumivoxLauncher.exe is "
                    "built without its browser engine and always reports the runtime as missing")
    return()
endif()
file(SHA256 "${_lumivox_archive}" _lumivox_actual)
if(NOT _lumivox_actual STREQUAL _lumivox_sha256)
    message(FATAL_ERROR "${_lumivox_archive} has SHA-256 ${_lumivox_actual}, not the recorded "
                        "${_lumivox_sha256}: refused")
endif()

set(_lumivox_sdk "${CMAKE_BINARY_DIR}/webview2-sdk")
set(_lumivox_stamp "${_lumivox_sdk}/unpacked-${_lumivox_sha256}")
if(NOT EXISTS "${_lumivox_stamp}")
    file(REMOVE_RECURSE "${_lumivox_sdk}")
    file(ARCHIVE_EXTRACT INPUT "${_lumivox_archive}" DESTINATION "${_lumivox_sdk}"
         PATTERNS build/native/include/* build/native/x64/WebView2Loader.dll
                  LICENSE.txt NOTICE.txt)
    file(TOUCH "${_lumivox_stamp}")
endif()

# WebView2.h includes <EventToken.h>; MinGW ships it as eventtoken.h, which a case-sensitive
# file system does not find under the other spelling.
set(_lumivox_shim "${CMAKE_BINARY_DIR}/webview2-header-case")
file(CONFIGURE OUTPUT "${_lumivox_shim}/EventToken.h" CONTENT "#include <eventtoken.h>\n")

add_library(lumivox_webview2_sdk INTERFACE IMPORTED)
set_target_properties(lumivox_webview2_sdk PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_lumivox_sdk}/build/native/include;${_lumivox_shim}"
    INTERFACE_LINK_LIBRARIES "ole32;oleaut32")
set(LUMIVOX_WEBVIEW2_LOADER_DLL "${_lumivox_sdk}/build/native/x64/WebView2Loader.dll")
set(LUMIVOX_WEBVIEW2_NOTICES "${_lumivox_sdk}/LICENSE.txt;${_lumivox_sdk}/NOTICE.txt")
set(LUMIVOX_WEBVIEW2_FOUND TRUE)
message(STATUS "WebView2 SDK ${LUMIVOX_WEBVIEW2_VERSION}: the launcher is built with its "
               "browser engine")
