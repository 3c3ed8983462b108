# The QML module in a real QML engine (Qt Quick Test), over the sample runner plugin alone.
find_package(Qt5 5.15 REQUIRED COMPONENTS Qml QuickTest)
tern5_add_test(tst_qmlmodel SOURCES tst_qmlmodel.cpp LIBS Qt5::Qml Qt5::QuickTest DBUS)
target_compile_definitions(tst_qmlmodel PRIVATE
    QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/qml"
    TERN5_BUILD_QML_DIR="${TERN5_BUILD_QML_DIR}"
    TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}")
add_dependencies(tst_qmlmodel runnermodelplugin findramodelsplugin sampleplugins)

# The launcher program on a display of its own, over the sample runner and the reference service;
# its pictures stay in the build folder (launcher-screenshot*.png).
find_program(TERN5_XVFB Xvfb REQUIRED)
# The label markup is compiled in and tested directly.
tern5_add_test(tst_launcher SOURCES tst_launcher.cpp ${CMAKE_SOURCE_DIR}/apps/launcher/textmarkup.cpp
    LIBS Qt5::Gui Qt5::DBus DBUS TIMEOUT 600)
target_include_directories(tst_launcher PRIVATE ${CMAKE_SOURCE_DIR}/apps/launcher)
target_compile_definitions(tst_launcher PRIVATE
    LAUNCHER_PATH="$<TARGET_FILE:tern5-launcher>"
    LAUNCHER_SOURCE_DIR="${CMAKE_SOURCE_DIR}/apps/launcher"
    SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    XVFB_PATH="${TERN5_XVFB}"
    TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}"
    TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}")
add_dependencies(tst_launcher tern5-launcher sampleremote sampleplugins samplerunner_plugin calculator_plugin
    applicationsrunner)
