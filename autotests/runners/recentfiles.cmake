# The recent files runner: the list read and searched directly (fixtures in data/recentfiles, one
# list written by the toolkit itself when its Python bindings are there), and the plugin from the
# build tree's plugin folder. Opening needs the desktop's URL handling, which the offscreen platform
# lacks: tst_recentfiles_desktop runs the opening on an X server of its own (on-xvfb.sh), on the
# platform a desktop session would pick, with a fake xdg-open first on PATH.
tern5_add_test(tst_recentfiles SOURCES runners/tst_recentfiles.cpp LIBS recentfilesrunner_core TIMEOUT 300)
target_compile_definitions(tst_recentfiles PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_recentfiles recentfilesrunner)

find_program(TERN5_XVFB Xvfb)
if(TERN5_XVFB)
    add_test(NAME tst_recentfiles_desktop
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/runners/on-xvfb.sh $<TARGET_FILE:tst_recentfiles> open)
    get_test_property(tst_recentfiles ENVIRONMENT tst_recentfiles_environment)
    set_tests_properties(tst_recentfiles_desktop PROPERTIES TIMEOUT 300
        ENVIRONMENT "${tst_recentfiles_environment}" ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=unset:")
endif()
