# The WebView2 SDK for the Windows build, from the NuGet package that scripts/fetch-webview2.sh
# restores (pinned in cmake/webview2/webview2-sdk.csproj). The archive is checked against the
# SHA-256 recorded in cmake/webview2/webview2-sdk.sha256 and only then unpacked into the build
# folder, so the header and the loader DLL the build uses are the verified ones.
#
# Sets LUMIVOX_WEBVIEW2_FOUND, and with it the target lumivox_webview2_sdk (the SDK's headers)
# and LUMIVOX_WEBVIEW2_LOADER_DLL (the x64 WebView2Loader.dll, laid beside the launcher) and
# LUMIVOX_WEBVIEW2_NOTICES (the package's licence and notice files).
#
# The unpacked files are never trusted from an earlier configure: each configure unpacks the
# verified archive afresh into a scratch folder and, when what is in place differs in any file,
# replaces the whole folder with it. Without the package nothing of an earlier SDK stays in the
# build folder. LUMIVOX_REQUIRE_WEBVIEW2 (on in the release preset) makes a missing package stop
# the configure step: a launcher without its engine only ever shows the runtime box.

option(LUMIVOX_REQUIRE_WEBVIEW2 "Stop the configure step when the WebView2 SDK is missing" OFF)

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

set(_lumivox_sdk "${CMAKE_BINARY_DIR}/webview2-sdk")
set(LUMIVOX_WEBVIEW2_FOUND FALSE)
if(NOT EXISTS "${_lumivox_archive}")
    if(LUMIVOX_REQUIRE_WEBVIEW2)
        message(FATAL_ERROR "WebView2 SDK ${LUMIVOX_WEBVIEW2_VERSION} not found in "
                            "${LUMIVOX_NUGET_CACHE} (scripts/fetch-webview2.sh fetches it with "
                            "dotnet): this build must have the browser engine")
    endif()
    # An SDK unpacked by an earlier configure is no longer the build's.
    file(REMOVE_RECURSE "${_lumivox_sdk}" "${_lumivox_sdk}.unpacking")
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

# Whether two unpacked folders hold the same files with the same contents.
function(_lumivox_same_tree first second result)
    file(GLOB_RECURSE _first_files RELATIVE "${first}" LIST_DIRECTORIES false "${first}/*")
    file(GLOB_RECURSE _second_files RELATIVE "${second}" LIST_DIRECTORIES false "${second}/*")
    list(SORT _first_files)
    list(SORT _second_files)
    set(${result} FALSE PARENT_SCOPE)
    if(NOT _first_files STREQUAL _second_files)
        return()
    endif()
    foreach(_file IN LISTS _first_files)
        file(SHA256 "${first}/${_file}" _first_hash)
        file(SHA256 "${second}/${_file}" _second_hash)
        if(NOT _first_hash STREQUAL _second_hash)
            return()
        endif()
    endforeach()
    set(${result} TRUE PARENT_SCOPE)
endfunction()

# Unpacked afresh each time; what is in place is kept only when it is exactly that, so that the
# header's time stamp (and with it the engine's build) does not change for nothing.
set(_lumivox_unpacking "${_lumivox_sdk}.unpacking")
file(REMOVE_RECURSE "${_lumivox_unpacking}")
file(ARCHIVE_EXTRACT INPUT "${_lumivox_archive}" DESTINATION "${_lumivox_unpacking}"
     PATTERNS build/native/include/* build/native/x64/WebView2Loader.dll LICENSE.txt NOTICE.txt)
_lumivox_same_tree("${_lumivox_unpacking}" "${_lumivox_sdk}" _lumivox_in_place)
if(_lumivox_in_place)
    file(REMOVE_RECURSE "${_lumivox_unpacking}")
else()
    file(REMOVE_RECURSE "${_lumivox_sdk}")
    file(RENAME "${_lumivox_unpacking}" "${_lumivox_sdk}")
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
set(LUMIVOX_WEBVIEW2_HEADER "${_lumivox_sdk}/build/native/include/WebView2.h")
set(LUMIVOX_WEBVIEW2_NOTICES "${_lumivox_sdk}/LICENSE.txt;${_lumivox_sdk}/NOTICE.txt")
set(LUMIVOX_WEBVIEW2_FOUND TRUE)
message(STATUS "WebView2 SDK ${LUMIVOX_WEBVIEW2_VERSION}: the launcher is built with its "
               "browser engine")
