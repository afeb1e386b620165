# The launcher's icon: one .ico with seven 32-bit PNG images (256, 128, 64, 48, 32, 24, 16
# pixels) of art/logo.svg, built at build time for the executable's icon group 1.
#
# The 256-pixel image is web/logo.png itself, so the icon and the page's logo are one picture
# by construction; the smaller ones are rendered from the same SVG with the arguments
# scripts/make-artwork.sh uses. That script is not run here: it also rewrites web/, which the
# build must not touch.
#
#   lumivox_launcher_icon(<variable>)  sets <variable> to the path of the .ico, also kept in the
#                                      global property LUMIVOX_LAUNCHER_ICON for other folders

find_program(LUMIVOX_RSVG_CONVERT rsvg-convert)
find_program(LUMIVOX_PYTHON3 python3)

function(lumivox_launcher_icon result)
    if(NOT LUMIVOX_RSVG_CONVERT OR NOT LUMIVOX_PYTHON3)
        message(FATAL_ERROR "the launcher's icon needs rsvg-convert (librsvg2-bin) and python3: "
                            "run scripts/setup.sh")
    endif()
    set(folder "${CMAKE_BINARY_DIR}/launcher-icon")
    set(svg "${PROJECT_SOURCE_DIR}/art/logo.svg")
    set(images "${PROJECT_SOURCE_DIR}/web/logo.png")
    foreach(size 128 64 48 32 24 16)
        set(image "${folder}/logo-${size}.png")
        add_custom_command(
            OUTPUT "${image}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
            COMMAND "${LUMIVOX_RSVG_CONVERT}" --format=png --width=${size} --height=${size}
                    "${svg}" --output=${image}
            DEPENDS "${svg}"
            VERBATIM)
        list(APPEND images "${image}")
    endforeach()
    set(icon "${folder}/launcher.ico")
    add_custom_command(
        OUTPUT "${icon}"
        COMMAND "${LUMIVOX_PYTHON3}" "${PROJECT_SOURCE_DIR}/cmake/pack_icon.py" "${icon}" ${images}
        DEPENDS ${images} "${PROJECT_SOURCE_DIR}/cmake/pack_icon.py"
        COMMENT "Packing the launcher's icon"
        VERBATIM)
    set_property(GLOBAL PROPERTY LUMIVOX_LAUNCHER_ICON "${icon}")
    set(${result} "${icon}" PARENT_SCOPE)
endfunction()
