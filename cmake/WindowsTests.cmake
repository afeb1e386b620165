# Test support of the Windows build: GoogleTest compiled from the sources Debian ships
# (/usr/src/googletest) and each test program run as one CTest test through Wine.

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
# Not our code: its warnings are not ours to fix.
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)
if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
endif()

# Creates the Wine prefix when there is none (the first start takes a while) and keeps one
# Wine session up across the test programs, which then start in a fraction of a second.
add_test(NAME wine_session COMMAND sh "${PROJECT_SOURCE_DIR}/scripts/wine-session.sh")
set_tests_properties(wine_session PROPERTIES FIXTURES_SETUP wine TIMEOUT 600)

# One CTest test per program: a Wine process per test case would cost more than the cases.
function(lumivox_windows_test name)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 600)
endfunction()
