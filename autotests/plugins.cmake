# Plugin metadata and factories, tested with real plugin libraries in two plugin search paths of the
# build tree: <path>/tern5/testplugins holds good plugins and files that must be skipped.
set(ORV_TEST_PLUGIN_PATH1 ${CMAKE_CURRENT_BINARY_DIR}/orvplugins1)
set(ORV_TEST_PLUGIN_PATH2 ${CMAKE_CURRENT_BINARY_DIR}/orvplugins2)
set(orv_test_plugin_dir1 ${ORV_TEST_PLUGIN_PATH1}/tern5/testplugins)
set(orv_test_plugin_dir2 ${ORV_TEST_PLUGIN_PATH2}/tern5/testplugins)

tern5_add_plugin(orvtest_goodplugin JSON plugins/goodplugin.json SOURCES plugins/goodplugin.cpp
    OUTPUT_DIRECTORY ${orv_test_plugin_dir1})
tern5_add_plugin(orvtest_idplugin JSON plugins/idplugin.json SOURCES plugins/idplugin.cpp
    OUTPUT_DIRECTORY ${orv_test_plugin_dir1})
# The same plugin once more in the second path, to see which one wins.
tern5_add_plugin(orvtest_goodplugin_copy JSON plugins/goodplugin.json SOURCES plugins/goodplugin.cpp
    OUTPUT_DIRECTORY ${orv_test_plugin_dir2})

# Files the discovery must skip.
add_library(orvtest_emptymeta MODULE plugins/emptymeta.cpp)
target_link_libraries(orvtest_emptymeta PRIVATE Tern5::Platform)
add_library(orvtest_otheriid MODULE plugins/otheriid.cpp)
target_link_libraries(orvtest_otheriid PRIVATE Qt5::Core)
add_library(orvtest_notaplugin MODULE plugins/notaplugin.cpp)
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
    JSON plugins/selfregistered.json SOURCES plugins/selfregistered.cpp)
tern5_add_plugin(orvtest_imported STATIC JSON plugins/imported.json SOURCES plugins/imported.cpp)

tern5_add_test(tst_orvpluginmetadata SOURCES tst_orvpluginmetadata.cpp)

tern5_add_test(tst_orvpluginloading SOURCES tst_orvpluginloading.cpp
    LIBS orvtest_selfregistered orvtest_imported)
target_compile_definitions(tst_orvpluginloading PRIVATE
    ORV_TEST_PLUGIN_PATH1="${ORV_TEST_PLUGIN_PATH1}" ORV_TEST_PLUGIN_PATH2="${ORV_TEST_PLUGIN_PATH2}")
add_dependencies(tst_orvpluginloading orvtest_goodplugin orvtest_idplugin orvtest_goodplugin_copy
    orvtest_emptymeta orvtest_otheriid orvtest_notaplugin)
