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
