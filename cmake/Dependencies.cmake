# Libraries of the Linux build. All come from Debian packages that scripts/setup.sh installs.
if(WIN32)
    include("${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake")
    return()
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(GCRYPT REQUIRED IMPORTED_TARGET libgcrypt)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Threads REQUIRED)
# Boost.URL is used header-only: src/core/url_impl.cpp includes its sources once.
find_path(BOOST_URL_INCLUDE_DIR boost/url.hpp REQUIRED)
