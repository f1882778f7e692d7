# The LCD's 8 x 16 text font: tools/gen_font.py turns assets/font/zt-badge-8x16.bdf into the glyph
# initialiser list that src/lcd.cpp includes as "oledfont_glyphs.inc" in its definition of
# asc2_1608.
#
#   tag7_generate_font(OUT_VAR)
#
# adds the custom command that writes ${CMAKE_BINARY_DIR}/generated/oledfont_glyphs.inc and a target
# tag7_font that produces it, and sets OUT_VAR in the caller's scope to the directory to put on the
# include path of lcd.cpp. The targets that compile lcd.cpp must also depend on tag7_font so the
# file exists before the compile runs.

function(tag7_generate_font OUT_VAR)
    # The converter needs nothing beyond the standard library; the system interpreter first, so
    # the build does not depend on whichever python3 comes first on PATH.
    if(EXISTS /usr/bin/python3)
        set(python /usr/bin/python3)
    else()
        find_package(Python3 COMPONENTS Interpreter REQUIRED)
        set(python "${Python3_EXECUTABLE}")
    endif()

    get_filename_component(root "${CMAKE_CURRENT_FUNCTION_LIST_DIR}" DIRECTORY)
    set(bdf "${root}/assets/font/zt-badge-8x16.bdf")
    set(script "${root}/tools/gen_font.py")
    set(dir "${CMAKE_BINARY_DIR}/generated")
    set(inc "${dir}/oledfont_glyphs.inc")

    if(NOT TARGET tag7_font)
        add_custom_command(
            OUTPUT "${inc}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
            COMMAND "${python}" "${script}" "${bdf}" "${inc}"
            DEPENDS "${bdf}" "${script}"
            COMMENT "Generating the 8 x 16 LCD font"
            VERBATIM)
        add_custom_target(tag7_font DEPENDS "${inc}")
    endif()

    set(${OUT_VAR} "${dir}" PARENT_SCOPE)
endfunction()
