# tern5_add_plugin(<target> JSON <file.json> SOURCES <source>...
#                  [STATIC [NAMESPACE <namespace>]] [OUTPUT_DIRECTORY <dir>])
#
# Builds a plugin whose .cpp declares its factory with ORV_PLUGIN_CLASS_WITH_JSON(Class, "<file.json>").
# The factory class is named after the JSON file: "samplerunner.json" gives samplerunner_factory.
#
# - default: a MODULE library named after the JSON file, without the "lib" prefix ("samplerunner.so", so
#   its plugin id is "samplerunner"), written to OUTPUT_DIRECTORY when given. Install it yourself under the
#   plugin folder it belongs to.
# - STATIC NAMESPACE <ns>: an OBJECT library compiled with QT_STATICPLUGIN whose factory registers itself
#   at program start as "<ns>/<json base name>". Link it directly into each program that uses it:
#   target_link_libraries(app PRIVATE <target>). Object files are always linked in, so the registration
#   is never dropped as an unreferenced archive member would be.
# - STATIC alone: a static library compiled with QT_STATICPLUGIN; the program registers it with
#   ORV_IMPORT_STATIC_PLUGIN(<json base name>_factory, "<ns>", "<name>") in one of its .cpp files.
#
# The plugin links Tern5::Platform; link Tern5::Runner yourself when it needs the runner library.
function(tern5_add_plugin target)
    cmake_parse_arguments(ARG "STATIC" "JSON;NAMESPACE;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
    if(NOT ARG_JSON OR NOT ARG_SOURCES)
        message(FATAL_ERROR "tern5_add_plugin(${target}): JSON and SOURCES are required")
    endif()
    if(ARG_NAMESPACE AND NOT ARG_STATIC)
        message(FATAL_ERROR "tern5_add_plugin(${target}): NAMESPACE only applies to STATIC plugins")
    endif()
    get_filename_component(base ${ARG_JSON} NAME_WE)

    if(ARG_STATIC)
        if(ARG_NAMESPACE)
            add_library(${target} OBJECT ${ARG_SOURCES})
            target_compile_definitions(${target} PRIVATE
                ORV_PLUGIN_STATIC_NAMESPACE="${ARG_NAMESPACE}" ORV_PLUGIN_STATIC_NAME="${base}")
        else()
            add_library(${target} STATIC ${ARG_SOURCES})
        endif()
        target_compile_definitions(${target} PRIVATE QT_STATICPLUGIN)
        target_link_libraries(${target} PUBLIC Tern5::Platform)
    else()
        add_library(${target} MODULE ${ARG_SOURCES})
        set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${base})
        if(ARG_OUTPUT_DIRECTORY)
            set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
        endif()
        target_link_libraries(${target} PRIVATE Tern5::Platform)
    endif()

    target_compile_definitions(${target} PRIVATE ORV_PLUGIN_FACTORY_NAME=${base}_factory)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    # AUTOMOC only runs moc on files that mention one of these names, and re-runs it when the JSON changes.
    set_property(TARGET ${target} APPEND PROPERTY AUTOMOC_MACRO_NAMES
        ORV_PLUGIN_CLASS_WITH_JSON ORV_PLUGIN_FACTORY_WITH_JSON)
    set_property(TARGET ${target} APPEND PROPERTY AUTOMOC_DEPEND_FILTERS
        "ORV_PLUGIN_CLASS_WITH_JSON" "[\n^][ \t]*ORV_PLUGIN_CLASS_WITH_JSON[ \t\n]*\\([^,]*,[ \t\n]*\"([^\"]+)\""
        "ORV_PLUGIN_FACTORY_WITH_JSON" "[\n^][ \t]*ORV_PLUGIN_FACTORY_WITH_JSON[ \t\n]*\\([^,]*,[^,]*,[ \t\n]*\"([^\"]+)\"")
endfunction()

# tern5_add_runner(<target> JSON <file.json> SOURCES <source>... [INSTALL_DESTINATION <dir>]
#                  [OUTPUT_DIRECTORY <dir>])
#
# The few lines a runner author needs: builds the runner plugin (as tern5_add_plugin() does, linked to
# Tern5::Runner) and installs it where the framework looks for runners, the "tern5/findra" folder of the
# Qt plugin folder under the install prefix. INSTALL_DESTINATION overrides that folder; OUTPUT_DIRECTORY
# is where the build writes the plugin.
function(tern5_add_runner target)
    cmake_parse_arguments(ARG "" "JSON;INSTALL_DESTINATION;OUTPUT_DIRECTORY" "SOURCES" ${ARGN})
    if(ARG_OUTPUT_DIRECTORY)
        tern5_add_plugin(${target} JSON ${ARG_JSON} SOURCES ${ARG_SOURCES} OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
    else()
        tern5_add_plugin(${target} JSON ${ARG_JSON} SOURCES ${ARG_SOURCES})
    endif()
    target_link_libraries(${target} PRIVATE Tern5::Runner)
    if(NOT ARG_INSTALL_DESTINATION)
        if(DEFINED TERN5RUNNER_PLUGIN_INSTALL_DIR)
            set(ARG_INSTALL_DESTINATION ${TERN5RUNNER_PLUGIN_INSTALL_DIR})
        else()
            include(GNUInstallDirs)
            set(ARG_INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/qt5/plugins/tern5/findra)
        endif()
    endif()
    install(TARGETS ${target} LIBRARY DESTINATION ${ARG_INSTALL_DESTINATION})
endfunction()
