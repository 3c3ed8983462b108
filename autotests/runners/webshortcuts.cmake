# The web shortcuts runner: its settings and query reading driven directly, and the plugin from the
# build tree's plugin folder with the settings of data/webshortcuts/findrarc. Opening needs the
# desktop's URL handling, which the offscreen platform lacks: tst_webshortcuts_desktop runs the
# opening under an X server of its own, on the platform a desktop session would pick, with a
# recording xdg-open first on PATH.
tern5_add_test(tst_webshortcuts SOURCES runners/tst_webshortcuts.cpp LIBS webshortcuts_core Qt5::Gui)
target_compile_definitions(tst_webshortcuts PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_webshortcuts webshortcutsrunner)

find_program(TERN5_XVFB Xvfb)
if(TERN5_XVFB)
    add_test(NAME tst_webshortcuts_desktop
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/runners/on-xvfb.sh $<TARGET_FILE:tst_webshortcuts> open)
    get_test_property(tst_webshortcuts ENVIRONMENT tst_webshortcuts_environment)
    set_tests_properties(tst_webshortcuts_desktop PROPERTIES TIMEOUT 300
        ENVIRONMENT "${tst_webshortcuts_environment}" ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=unset:")
endif()
