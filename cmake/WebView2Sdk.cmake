# The WebView2 SDK named by LUMIVOX_WEBVIEW2_SDK, as the target lumivox_webview2_sdk: its header
# folder and its static loader (WebView2LoaderStatic.lib, which MinGW's linker reads as it is).
# Either the NuGet package's root (build/native/include, build/native/x64) or one folder that
# holds both files.

find_path(LUMIVOX_WEBVIEW2_INCLUDE_DIR WebView2.h
    PATHS "${LUMIVOX_WEBVIEW2_SDK}"
    PATH_SUFFIXES build/native/include include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_file(LUMIVOX_WEBVIEW2_LOADER WebView2LoaderStatic.lib
    PATHS "${LUMIVOX_WEBVIEW2_SDK}"
    PATH_SUFFIXES build/native/x64 x64 lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT LUMIVOX_WEBVIEW2_INCLUDE_DIR OR NOT LUMIVOX_WEBVIEW2_LOADER)
    message(FATAL_ERROR "LUMIVOX_WEBVIEW2_SDK=${LUMIVOX_WEBVIEW2_SDK} holds no WebView2.h "
                        "and x64 WebView2LoaderStatic.lib")
endif()

# WebView2.h includes <EventToken.h>; MinGW ships it as eventtoken.h, which a case-sensitive
# file system does not find under the other spelling.
set(_lumivox_webview2_shim "${CMAKE_BINARY_DIR}/webview2-header-case")
file(CONFIGURE OUTPUT "${_lumivox_webview2_shim}/EventToken.h"
     CONTENT "#include <eventtoken.h>\n")

add_library(lumivox_webview2_sdk INTERFACE IMPORTED)
set_target_properties(lumivox_webview2_sdk PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${LUMIVOX_WEBVIEW2_INCLUDE_DIR};${_lumivox_webview2_shim}"
    INTERFACE_COMPILE_DEFINITIONS "LUMIVOX_HAVE_WEBVIEW2"
    INTERFACE_LINK_LIBRARIES "${LUMIVOX_WEBVIEW2_LOADER};ole32;oleaut32;shlwapi;version;advapi32")
