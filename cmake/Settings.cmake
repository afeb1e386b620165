# Build-time settings of the launcher: the maker's hosts, the two feed keys, the version and the
# publisher whose signature installers must carry (none by default).
# A release build overrides them on the cmake command line (-DLUMIVOX_DEFAULT_SERVER=...).
# The defaults are placeholders under the reserved .example domain and public keys whose
# private halves were thrown away, so a default build trusts no feed.

set(LUMIVOX_DEFAULT_SERVER "https://catalog.lumivox.example" CACHE STRING
    "Default catalog server: https origin without port or path")
set(LUMIVOX_MAIN_SITE "https://www.lumivox.example" CACHE STRING
    "Maker's main site: https origin, port allowed (spare update feed, second companion feed)")
set(LUMIVOX_COMPANION_HOST "https://desktop.corvantis.example" CACHE STRING
    "Companion web host: https origin, port allowed (first companion feed, login page)")
set(LUMIVOX_UPDATE_HOST "updates.lumivox.example" CACHE STRING
    "Dedicated update host: a bare host name on the installer allow-list")
set(LUMIVOX_DOWNLOAD_PAGE "https://download.lumivox.example/download" CACHE STRING
    "Download page: https address whose path is /download")
set(LUMIVOX_UPDATE_KEY
    "BMozkbYKgNJQneIYuO9DTIE1BTE5LPkXYadfU5hpUbNvOp5+dv80WeyIA8X0HD3B3NAExQW9rkb01M7UUwE8m24="
    CACHE STRING "Signed-update key: ECDSA P-256 uncompressed point, standard Base64")
set(LUMIVOX_CORVANTIS_KEY "Poxf0AiIrtchxfttRAFNhyVhz1M52SniBxunpjU4KWA=" CACHE STRING
    "Companion feed key: Ed25519 public key, standard Base64")
set(LUMIVOX_VERSION "0.1.22" CACHE STRING "The launcher's own version")
set(LUMIVOX_INSTALLER_PUBLISHER "" CACHE STRING
    "Subject that must have signed every suite installer and the launcher's own; empty: no check")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_CURRENT_LIST_DIR}/check_settings.py"
            "DEFAULT_SERVER=${LUMIVOX_DEFAULT_SERVER}"
            "MAIN_SITE=${LUMIVOX_MAIN_SITE}"
            "COMPANION_HOST=${LUMIVOX_COMPANION_HOST}"
            "UPDATE_HOST=${LUMIVOX_UPDATE_HOST}"
            "DOWNLOAD_PAGE=${LUMIVOX_DOWNLOAD_PAGE}"
            "UPDATE_KEY=${LUMIVOX_UPDATE_KEY}"
            "CORVANTIS_KEY=${LUMIVOX_CORVANTIS_KEY}"
            "VERSION=${LUMIVOX_VERSION}"
            "INSTALLER_PUBLISHER=${LUMIVOX_INSTALLER_PUBLISHER}"
    RESULT_VARIABLE settings_result
    OUTPUT_VARIABLE settings_problems
    OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT settings_result EQUAL 0)
    message(FATAL_ERROR "Invalid build-time settings:\n${settings_problems}")
endif()

# A distinguished name quotes values that hold a comma: the quotes stay in the C++ text.
string(REPLACE "\\" "\\\\" LUMIVOX_INSTALLER_PUBLISHER_LITERAL "${LUMIVOX_INSTALLER_PUBLISHER}")
string(REPLACE "\"" "\\\"" LUMIVOX_INSTALLER_PUBLISHER_LITERAL
       "${LUMIVOX_INSTALLER_PUBLISHER_LITERAL}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/settings_defaults.hpp.in"
               "${CMAKE_BINARY_DIR}/generated/core/settings_defaults.hpp" @ONLY)
