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

# Every Windows test program runs through scripts/wine_test.py, in a Wine prefix inside this
# build folder (never the user's ~/.wine, which other programs on the machine share) and as a
# Japanese user's machine: code page 932, the account "ユーザー" with its Japanese-named TEMP, TMP
# and LOCALAPPDATA. A program passes only when GoogleTest's closing summary says it ran to its
# end: a program whose Wine session goes away mid-run ends with status 0.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(LUMIVOX_WINE_TEST "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/wine_test.py"
    CACHE INTERNAL "")
set(LUMIVOX_WINE_SUITE "${CMAKE_BINARY_DIR}/wine-suite" CACHE INTERNAL "")
if(NOT LUMIVOX_WINE)
    message(WARNING "wine is missing: the Windows tests cannot run")
endif()

# lumivox_wine_session(NAME FOLDER): the fixture NAME. It makes FOLDER's prefix when there is
# none (the first start takes a while), checks its code page and folders, and keeps one Wine
# session up across the programs that need NAME, which then start in a fraction of a second;
# the session ends after them.
function(lumivox_wine_session name folder)
    add_test(NAME ${name}_session
             COMMAND ${LUMIVOX_WINE_TEST} prepare --shared-session
                     --check "$<TARGET_FILE:wine_suite_conditions>" "${folder}")
    set_tests_properties(${name}_session PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 600)
    add_test(NAME ${name}_session_end COMMAND ${LUMIVOX_WINE_TEST} end "${folder}")
    set_tests_properties(${name}_session_end PROPERTIES FIXTURES_CLEANUP ${name} TIMEOUT 120)
endfunction()
lumivox_wine_session(wine "${LUMIVOX_WINE_SUITE}")

# libgcrypt's entropy gatherer on Windows asks for every handle of every process in the session
# (SystemHandleInformation), and Wine 8's wineserver crashes when that walk meets a process
# that is ending: every program of the session then ends at once, most with status 0. So the
# programs that draw from the random generator run one at a time, in a session where no other
# test's programs come and go.
set(LUMIVOX_WINE_ALONE "${CMAKE_BINARY_DIR}/wine-alone" CACHE INTERNAL "")
lumivox_wine_session(wine_alone "${LUMIVOX_WINE_ALONE}")

# lumivox_windows_test(NAME [DISPLAY] [ALONE]): the program NAME as one CTest test (a Wine
# process per test case would cost more than the cases) in the suite's shared session; with
# DISPLAY, under an Xvfb of its own, for programs that open windows; with ALONE, by itself in
# the session above.
function(lumivox_windows_test name)
    cmake_parse_arguments(ARG "DISPLAY;ALONE" "" "" ${ARGN})
    set(display)
    if(ARG_DISPLAY)
        set(display --display 1920x1080)
    endif()
    set(folder "${LUMIVOX_WINE_SUITE}")
    set(fixture wine)
    if(ARG_ALONE)
        set(folder "${LUMIVOX_WINE_ALONE}")
        set(fixture wine_alone)
    endif()
    add_test(NAME ${name}
             COMMAND ${LUMIVOX_WINE_TEST} run ${display} "${folder}" "$<TARGET_FILE:${name}>")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${fixture} TIMEOUT 600)
    if(ARG_ALONE)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_alone)
    endif()
endfunction()
