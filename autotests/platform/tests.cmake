# Configuration store: files, groups, change notices, Desktop Entry files.

# Child process of the multi-process tests: writes a configuration file in a loop.
add_executable(orvconfighelper platform/confighelpers/orvconfighelper.cpp)
target_link_libraries(orvconfighelper PRIVATE Tern5::Platform)

tern5_add_test(tst_orvconfig SOURCES platform/tst_orvconfig.cpp)

tern5_add_test(tst_orvconfigprocess SOURCES platform/tst_orvconfigprocess.cpp TIMEOUT 600)
target_compile_definitions(tst_orvconfigprocess PRIVATE ORVCONFIG_HELPER="$<TARGET_FILE:orvconfighelper>")
add_dependencies(tst_orvconfigprocess orvconfighelper)

tern5_add_test(tst_orvconfigwatcher SOURCES platform/tst_orvconfigwatcher.cpp DBUS)
target_compile_definitions(tst_orvconfigwatcher PRIVATE ORVCONFIG_HELPER="$<TARGET_FILE:orvconfighelper>")
add_dependencies(tst_orvconfigwatcher orvconfighelper)

tern5_add_test(tst_orvdesktopfile SOURCES platform/tst_orvdesktopfile.cpp)

# Plugin metadata and factories, tested with real plugin libraries in two plugin search paths of the
# build tree: <path>/tern5/testplugins holds good plugins and files that must be skipped.
set(ORV_TEST_PLUGIN_PATH1 ${CMAKE_CURRENT_BINARY_DIR}/orvplugins1)
set(ORV_TEST_PLUGIN_PATH2 ${CMAKE_CURRENT_BINARY_DIR}/orvplugins2)
set(orv_test_plugin_dir1 ${ORV_TEST_PLUGIN_PATH1}/tern5/testplugins)
set(orv_test_plugin_dir2 ${ORV_TEST_PLUGIN_PATH2}/tern5/testplugins)

tern5_add_plugin(orvtest_goodplugin JSON platform/plugins/goodplugin.json SOURCES platform/plugins/goodplugin.cpp
    OUTPUT_DIRECTORY ${orv_test_plugin_dir1})
tern5_add_plugin(orvtest_idplugin JSON platform/plugins/idplugin.json SOURCES platform/plugins/idplugin.cpp
    OUTPUT_DIRECTORY ${orv_test_plugin_dir1})
# The same plugin once more in the second path, to see which one wins.
tern5_add_plugin(orvtest_goodplugin_copy JSON platform/plugins/goodplugin.json SOURCES platform/plugins/goodplugin.cpp
    OUTPUT_DIRECTORY ${orv_test_plugin_dir2})

# Files the discovery must skip.
add_library(orvtest_emptymeta MODULE platform/plugins/emptymeta.cpp)
target_link_libraries(orvtest_emptymeta PRIVATE Tern5::Platform)
add_library(orvtest_otheriid MODULE platform/plugins/otheriid.cpp)
target_link_libraries(orvtest_otheriid PRIVATE Qt5::Core)
add_library(orvtest_notaplugin MODULE platform/plugins/notaplugin.cpp)
foreach(target orvtest_emptymeta orvtest_otheriid orvtest_notaplugin)
    string(REPLACE "orvtest_" "" name ${target})
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
        LIBRARY_OUTPUT_DIRECTORY ${orv_test_plugin_dir1})
endforeach()
file(WRITE ${orv_test_plugin_dir1}/libfoo.so "A text file with a library's name.\n")
file(WRITE ${orv_test_plugin_dir1}/readme.json "{ \"OrvPlugin\": { \"Name\": \"not a plugin\" } }\n")
file(WRITE ${orv_test_plugin_dir1}/notes.txt "Neither a plugin nor a library.\n")

# Static plugins: one registers itself, the other is registered by the test program.
tern5_add_plugin(orvtest_selfregistered STATIC NAMESPACE orvstatictest
    JSON platform/plugins/selfregistered.json SOURCES platform/plugins/selfregistered.cpp)
tern5_add_plugin(orvtest_imported STATIC JSON platform/plugins/imported.json SOURCES platform/plugins/imported.cpp)

tern5_add_test(tst_orvpluginmetadata SOURCES platform/tst_orvpluginmetadata.cpp)

tern5_add_test(tst_orvpluginloading SOURCES platform/tst_orvpluginloading.cpp
    LIBS orvtest_selfregistered orvtest_imported)
target_compile_definitions(tst_orvpluginloading PRIVATE
    ORV_TEST_PLUGIN_PATH1="${ORV_TEST_PLUGIN_PATH1}" ORV_TEST_PLUGIN_PATH2="${ORV_TEST_PLUGIN_PATH2}")
add_dependencies(tst_orvpluginloading orvtest_goodplugin orvtest_idplugin orvtest_goodplugin_copy
    orvtest_emptymeta orvtest_otheriid orvtest_notaplugin)

# The activities client, tested against a small activities service of our own on the test's private
# session bus. That service is a static library any test can link to switch activities:
#     tern5_add_test(tst_foo SOURCES tst_foo.cpp LIBS orvactivitiestestservice DBUS)
#     #include <orvactivitiestestservice.h>
set(orvactivities_adaptor_sources)
qt5_add_dbus_adaptor(orvactivities_adaptor_sources
    ${PROJECT_SOURCE_DIR}/platform/activities/org.tern5.Activities.xml
    orvactivitiestestservice.h OrvActivities::TestService orvactivitiesadaptor OrvActivitiesAdaptor)
add_library(orvactivitiestestservice STATIC
    platform/activities/orvactivitiestestservice.cpp
    ${orvactivities_adaptor_sources})
target_link_libraries(orvactivitiestestservice PUBLIC Tern5::Platform Qt5::DBus)
target_include_directories(orvactivitiestestservice
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/platform/activities
    PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
tern5_strict_target(orvactivitiestestservice)

tern5_add_test(tst_orvactivities SOURCES platform/tst_orvactivities.cpp LIBS orvactivitiestestservice DBUS)

# Small platform helpers: listing files across data folders, and the legacy service registry.
tern5_add_test(tst_orvfileutils SOURCES platform/tst_orvfileutils.cpp)
tern5_add_test(tst_orvservicetypetrader SOURCES platform/tst_orvservicetypetrader.cpp)

# The job queue. The test re-runs its own executable as a child process to check the shutdown at exit.
tern5_add_test(tst_taskmill SOURCES platform/tst_taskmill.cpp)

# The languages translations are read in, and the Desktop Entry index against the plain reading of the
# same bytes. tst_orvdesktoplanguages compares our reading of real entries with GLib's (python3-gi), each
# in a child process started with the environment of the case.
tern5_add_test(tst_orvlanguages SOURCES platform/tst_orvlanguages.cpp)
tern5_add_test(tst_orvdesktopentries SOURCES platform/tst_orvdesktopentries.cpp)
add_executable(orvdesktopnames platform/confighelpers/orvdesktopnames.cpp)
target_link_libraries(orvdesktopnames PRIVATE Tern5::Platform)
tern5_add_test(tst_orvdesktoplanguages SOURCES platform/tst_orvdesktoplanguages.cpp)
target_compile_definitions(tst_orvdesktoplanguages PRIVATE
    ORVDESKTOPNAMES="$<TARGET_FILE:orvdesktopnames>"
    GLIBDESKTOPNAMES="${CMAKE_CURRENT_SOURCE_DIR}/platform/confighelpers/glibdesktopnames.py"
    LANGUAGES_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/platform/languages")
add_dependencies(tst_orvdesktoplanguages orvdesktopnames)
include(platform/safety.cmake)
