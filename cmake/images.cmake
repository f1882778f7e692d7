# The badge's stored pictures: tools/gen_images.py turns the PNGs of assets/images/ into the
# definitions of the __image_<name> arrays that src/image.cpp includes as "image_data.inc".
# tools/draw_images.py draws the PNGs; it is run by hand, not by the build.
#
#   tag7_generate_images(OUT_VAR)
#
# adds the custom command that writes ${CMAKE_BINARY_DIR}/generated/image_data.inc and a target
# tag7_images that produces it, and sets OUT_VAR in the caller's scope to the directory to put on
# the include path of image.cpp. The targets that compile image.cpp must also depend on
# tag7_images so the file exists before the compile runs.

# One PNG per stored picture, assets/images/<name>.png; src/image.h declares each array with its
# size, so a picture drawn at the wrong size stops the compile.
set(TAG7_IMAGE_NAMES
    0b_2432 1b_2432 2b_2432 3b_2432 4b_2432 5b_2432 6b_2432 7b_2432 8b_2432 9b_2432
    slash_black_2432 colon_black_2432 block_2432 dot_2432
    0b_1216 1b_1216 2b_1216 3b_1216 4b_1216 5b_1216 6b_1216 7b_1216 8b_1216 9b_1216
    Sun_3616 Mon_3616 Tue_3616 Wed_3616 Thu_3616 Fir_3616 Sat_3616
    vlmr_logo_128x160 vlmr_logo_128x32
    page_1 page_2 page_2a page_3 page_4 page_5 page_5a page_6 page_7 page_8 page_9)

function(tag7_generate_images OUT_VAR)
    # The converter needs nothing beyond the standard library; the system interpreter first, so
    # the build does not depend on whichever python3 comes first on PATH.
    if(EXISTS /usr/bin/python3)
        set(python /usr/bin/python3)
    else()
        find_package(Python3 COMPONENTS Interpreter REQUIRED)
        set(python "${Python3_EXECUTABLE}")
    endif()

    get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}" DIRECTORY)
    set(script "${root}/tools/gen_images.py")
    set(dir "${CMAKE_BINARY_DIR}/generated")
    set(inc "${dir}/image_data.inc")
    list(TRANSFORM TAG7_IMAGE_NAMES PREPEND "${root}/assets/images/" OUTPUT_VARIABLE pngs)
    list(TRANSFORM pngs APPEND ".png")

    if(NOT TARGET tag7_images)
        add_custom_command(
            OUTPUT "${inc}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
            COMMAND "${python}" "${script}" "${inc}" ${pngs}
            DEPENDS ${pngs} "${script}"
            COMMENT "Converting the stored pictures"
            VERBATIM)
        add_custom_target(tag7_images DEPENDS "${inc}")
    endif()

    set(${OUT_VAR} "${dir}" PARENT_SCOPE)
endfunction()
