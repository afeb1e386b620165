# Shows that the Windows build refuses a std::filesystem::path made from narrow text
# (cmake/no_narrow_paths.hpp) and still takes the exact forms.
#   cmake -DCOMPILER=... -DRULE=.../no_narrow_paths.hpp -DSOURCES=... -P check_narrow_path_rule.cmake
foreach(source narrow_path.cpp narrow_path_append.cpp exact_paths.cpp)
    execute_process(
        COMMAND "${COMPILER}" -std=c++23 -Wall -Wextra -Werror -include "${RULE}" -fsyntax-only
                "${SOURCES}/${source}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(source STREQUAL "exact_paths.cpp")
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${source} should compile:\n${output}")
        endif()
        message(STATUS "${source}: compiles")
    elseif(status EQUAL 0)
        message(FATAL_ERROR "${source} compiled: the narrow-path rule did not refuse it")
    elseif(NOT output MATCHES "use of deleted function[^\n]*_S_convert[^\n]*_EcharT = char\\]"
           OR NOT output MATCHES "${source}:[0-9]+:[0-9]+:   required from here")
        message(FATAL_ERROR "${source} failed, but not for the narrow path:\n${output}")
    else()
        message(STATUS "${source}: refused at its own line, as it should be")
    endif()
endforeach()
