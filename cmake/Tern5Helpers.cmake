# Strict Qt defines and warnings for code of this project.
function(tern5_strict_target target)
    target_compile_definitions(${target} PRIVATE
        QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING
        QT_USE_QSTRINGBUILDER QT_NO_FOREACH)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Installs public headers into include/Tern5Runner/<subdir>.
function(tern5_install_headers)
    cmake_parse_arguments(ARG "" "SUBDIR" "FILES" ${ARGN})
    install(FILES ${ARG_FILES} DESTINATION ${TERN5_INCLUDE_INSTALL_DIR}/${ARG_SUBDIR})
endfunction()

# tern5_plugin_rpath(<target> <install dir>) : an installed plugin in <install dir> (relative to the
# prefix, or absolute) finds the project's libraries in the library folder of the same prefix.
function(tern5_plugin_rpath target install_dir)
    if(IS_ABSOLUTE "${install_dir}")
        set(from "${install_dir}")
    else()
        set(from "${CMAKE_INSTALL_PREFIX}/${install_dir}")
    endif()
    file(RELATIVE_PATH to_libdir "${from}" "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
endfunction()
