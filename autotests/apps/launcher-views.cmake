# The launcher's own helpers for its views (placeholder letter, theme icons), compiled in and
# tested directly; the views themselves are tested through the program in tst_launcher.
find_package(Qt5 5.15 REQUIRED COMPONENTS Gui Qml Quick)
tern5_add_test(tst_launcherviews SOURCES apps/tst_launcherviews.cpp ${CMAKE_SOURCE_DIR}/apps/launcher/launcherviews.cpp
    LIBS Qt5::Gui Qt5::Qml Qt5::Quick)
target_include_directories(tst_launcherviews PRIVATE ${CMAKE_SOURCE_DIR}/apps/launcher)
