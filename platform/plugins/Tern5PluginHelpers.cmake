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
# This file, for the install-time check of tern5_add_runner().
set(_TERN5_PLUGIN_HELPERS_FILE "${CMAKE_CURRENT_LIST_FILE}")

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
#
# The front ends of an installed package look in the runner folder of the package's own prefix (and
# in each user's ~/.local/share/tern5/plugins/tern5/findra), so a runner installed with another prefix
# is not found. When the folder it goes to is none of these, a message says so at configure time
# and again at install time ("cmake --install --prefix" may change the prefix), with how to make the
# runner found.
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
    if(TERN5RUNNER_PREFIX)
        get_filename_component(base ${ARG_JSON} NAME_WE)
        _tern5_check_runner_destination(${target} "${base}${CMAKE_SHARED_MODULE_SUFFIX}"
            "${ARG_INSTALL_DESTINATION}")
    endif()
endfunction()

# Where the front ends of the package in TERN5RUNNER_PREFIX look for runners, beside QT_PLUGIN_PATH.
function(_tern5_runner_folders out_package out_user)
    set(${out_package} "${TERN5RUNNER_PREFIX}/${TERN5RUNNER_PLUGIN_INSTALL_DIR}" PARENT_SCOPE)
    if(DEFINED ENV{XDG_DATA_HOME} AND IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
        set(${out_user} "$ENV{XDG_DATA_HOME}/tern5/plugins/tern5/findra" PARENT_SCOPE)
    else()
        set(${out_user} "$ENV{HOME}/.local/share/tern5/plugins/tern5/findra" PARENT_SCOPE)
    endif()
endfunction()

# The message of a runner that goes to <destination> under <prefix>, or nothing when it is found there.
function(_tern5_runner_destination_message out target file destination prefix)
    _tern5_runner_folders(package_folder user_folder)
    if(IS_ABSOLUTE "${destination}")
        set(folder "${destination}")
    else()
        set(folder "${prefix}/${destination}")
    endif()
    get_filename_component(folder "${folder}" ABSOLUTE)
    get_filename_component(real_folder "${folder}" REALPATH)
    get_filename_component(real_package "${package_folder}" REALPATH)
    get_filename_component(real_user "${user_folder}" REALPATH)
    if(real_folder STREQUAL real_package OR real_folder STREQUAL real_user)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    string(CONCAT text "tern5_add_runner(${target}): ${file} installs to ${folder}, where the front "
        "ends of Tern5Runner in ${TERN5RUNNER_PREFIX} do not look for runners; they look in "
        "${package_folder} and in each user's ~/.local/share/tern5/plugins/tern5/findra. To have it "
        "found, install it with the package's prefix (configure with "
        "-DCMAKE_INSTALL_PREFIX=${TERN5RUNNER_PREFIX}), or copy or link the installed "
        "${folder}/${file} into ${user_folder}/")
    string(REGEX REPLACE "/tern5/findra$" "" plugin_root "${folder}")
    if(NOT plugin_root STREQUAL folder)
        string(APPEND text ", or add ${plugin_root} to QT_PLUGIN_PATH")
    endif()
    string(APPEND text ".")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(_tern5_check_runner_destination target file destination)
    _tern5_runner_destination_message(text ${target} ${file} "${destination}" "${CMAKE_INSTALL_PREFIX}")
    if(text)
        message(WARNING "${text}")
    endif()
    # Again at install time, for the prefix actually installed to.
    # The install script runs without the project's policies: give the check those it was written for.
    install(CODE "
        cmake_policy(PUSH)
        cmake_policy(VERSION 3.16)
        include(\"${_TERN5_PLUGIN_HELPERS_FILE}\")
        set(TERN5RUNNER_PREFIX \"${TERN5RUNNER_PREFIX}\")
        set(TERN5RUNNER_PLUGIN_INSTALL_DIR \"${TERN5RUNNER_PLUGIN_INSTALL_DIR}\")
        _tern5_runner_destination_message(text ${target} ${file} \"${destination}\" \"\${CMAKE_INSTALL_PREFIX}\")
        if(text)
            message(NOTICE \"\${text}\")
        endif()
        cmake_policy(POP)")
endfunction()
