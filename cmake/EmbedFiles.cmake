# Embeds files into the program as a generated C++ source of byte arrays.
#
#   include(EmbedFiles)
#   lumivox_embed_files(OUTPUT <generated .cpp> FUNCTION <name> BASE_DIR <folder>
#                       FILES <paths relative to BASE_DIR>...)
#
# The generated source defines `std::span<const lumivox::EmbeddedFile> lumivox::<name>()`
# (declared in page/embedded_files.hpp), one entry per file in the given order, named by
# its path relative to BASE_DIR. It is regenerated at build time whenever one of the files or
# this script changes.
#
# The same file is the generator: the build runs it with `cmake -P` and the EMBED_* variables.

set(_lumivox_embed_script "${CMAKE_CURRENT_LIST_FILE}")

function(lumivox_embed_files)
    cmake_parse_arguments(ARG "" "OUTPUT;FUNCTION;BASE_DIR" "FILES" ${ARGN})
    set(inputs "")
    foreach(file IN LISTS ARG_FILES)
        list(APPEND inputs "${ARG_BASE_DIR}/${file}")
    endforeach()
    # A list cannot cross the command line intact (";" splits arguments): join with "|".
    string(REPLACE ";" "|" joined "${ARG_FILES}")
    add_custom_command(
        OUTPUT "${ARG_OUTPUT}"
        COMMAND "${CMAKE_COMMAND}"
                "-DEMBED_OUTPUT=${ARG_OUTPUT}"
                "-DEMBED_FUNCTION=${ARG_FUNCTION}"
                "-DEMBED_BASE_DIR=${ARG_BASE_DIR}"
                "-DEMBED_FILES=${joined}"
                -P "${_lumivox_embed_script}"
        DEPENDS ${inputs} "${_lumivox_embed_script}"
        COMMENT "Embedding ${joined}"
        VERBATIM)
endfunction()

# ---- generator (script mode) ----

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED EMBED_OUTPUT)
    string(REPLACE "|" ";" files "${EMBED_FILES}")
    # Sixteen bytes (32 hex digits) a line keeps the generated source readable in a diff tool.
    string(REPEAT "[0-9a-f]" 32 line_pattern)

    set(arrays "")
    set(entries "")
    set(index 0)
    foreach(file IN LISTS files)
        set(path "${EMBED_BASE_DIR}/${file}")
        if(NOT EXISTS "${path}")
            message(FATAL_ERROR "cannot embed ${path}: no such file")
        endif()
        file(SIZE "${path}" size)
        if(size EQUAL 0)
            set(bytes "0x00,")
        else()
            file(READ "${path}" hex HEX)
            string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
            string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
        endif()
        string(APPEND arrays "constexpr std::uint8_t file${index}[] = {\n${bytes}\n};\n\n")
        string(APPEND entries "    {\"${file}\", {file${index}, ${size}}},\n")
        math(EXPR index "${index} + 1")
    endforeach()

    set(source "// Generated at build time by cmake/EmbedFiles.cmake. Edit the embedded files instead.
#include \"page/embedded_files.hpp\"

namespace lumivox {
namespace {

${arrays}constexpr EmbeddedFile files[] = {
${entries}};

}  // namespace

std::span<const EmbeddedFile> ${EMBED_FUNCTION}() {
    return files;
}

}  // namespace lumivox
")
    # Written aside and renamed, so an interrupted build never leaves half a source behind.
    file(WRITE "${EMBED_OUTPUT}.tmp" "${source}")
    file(RENAME "${EMBED_OUTPUT}.tmp" "${EMBED_OUTPUT}")
endif()
