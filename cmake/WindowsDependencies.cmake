# Libraries of the Windows build, under the same target names as the Linux build's so that
# the core's build rules stay the same for both.
#
# The header-only libraries (nlohmann/json, Boost.URL) come from the host's /usr/include
# through a private folder of symlinks to just those two: /usr/include itself must never be on
# the cross compiler's path, or the host's C library headers would shadow mingw's.
set(LUMIVOX_HEADER_ONLY_DIR "${CMAKE_BINARY_DIR}/header-only")
foreach(library boost nlohmann)
    if(NOT EXISTS "/usr/include/${library}")
        message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/setup.sh")
    endif()
    file(MAKE_DIRECTORY "${LUMIVOX_HEADER_ONLY_DIR}")
    file(CREATE_LINK "/usr/include/${library}" "${LUMIVOX_HEADER_ONLY_DIR}/${library}" SYMBOLIC)
endforeach()
set(BOOST_URL_INCLUDE_DIR "${LUMIVOX_HEADER_ONLY_DIR}")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${LUMIVOX_HEADER_ONLY_DIR}"
    INTERFACE_INCLUDE_DIRECTORIES "${LUMIVOX_HEADER_ONLY_DIR}")

# libgcrypt-mingw-w64-dev: static libgcrypt and libgpg-error (which needs Winsock).
find_path(GCRYPT_INCLUDE_DIR gcrypt.h REQUIRED)
find_library(GCRYPT_LIBRARY NAMES libgcrypt.a REQUIRED)
find_library(GPG_ERROR_LIBRARY NAMES libgpg-error.a REQUIRED)
add_library(PkgConfig::GCRYPT INTERFACE IMPORTED)
set_target_properties(PkgConfig::GCRYPT PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${GCRYPT_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${GCRYPT_LIBRARY};${GPG_ERROR_LIBRARY};ws2_32")

find_package(Threads REQUIRED)
