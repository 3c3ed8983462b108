# The bookmarks runner: the browsers' files read and searched directly (a Chromium Bookmarks file in
# data/bookmarks, a Firefox profile made by firefox-esr when it is installed), and the plugin from
# the build tree's plugin folder. Opening needs the desktop's URL handling, which the offscreen
# platform lacks: tst_bookmarks_desktop runs the opening on an X server of its own (on-xvfb.sh), on
# the platform a desktop session would pick, with a fake xdg-open first on PATH.
tern5_add_test(tst_bookmarks SOURCES runners/tst_bookmarks.cpp LIBS bookmarksrunner_core TIMEOUT 300)
target_compile_definitions(tst_bookmarks PRIVATE TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}")
add_dependencies(tst_bookmarks bookmarksrunner)

find_program(TERN5_XVFB Xvfb)
if(TERN5_XVFB)
    add_test(NAME tst_bookmarks_desktop
        COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/runners/on-xvfb.sh $<TARGET_FILE:tst_bookmarks> open)
    get_test_property(tst_bookmarks ENVIRONMENT tst_bookmarks_environment)
    set_tests_properties(tst_bookmarks_desktop PROPERTIES TIMEOUT 300
        ENVIRONMENT "${tst_bookmarks_environment}" ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=unset:")
endif()
