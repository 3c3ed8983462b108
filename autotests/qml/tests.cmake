# The QML result model in C++, over the sample runner and the reference service.
tern5_add_test(tst_runnermodel SOURCES qml/tst_runnermodel.cpp LIBS runnermodel Qt5::Gui Qt5::Qml DBUS)
target_link_libraries(tst_runnermodel PRIVATE Tern5::RunnerPrivate)
target_compile_definitions(tst_runnermodel PRIVATE SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}" TERN5_BUILD_QML_DIR="${TERN5_BUILD_QML_DIR}")
add_dependencies(tst_runnermodel sampleremote samplerunner_plugin runnermodelplugin findramodelsplugin)

# The QML module in a real QML engine (Qt Quick Test), over the sample runner plugin alone.
find_package(Qt5 5.15 REQUIRED COMPONENTS Qml QuickTest)
tern5_add_test(tst_qmlmodel SOURCES qml/tst_qmlmodel.cpp LIBS Qt5::Qml Qt5::QuickTest DBUS)
target_compile_definitions(tst_qmlmodel PRIVATE
    QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/qml"
    TERN5_BUILD_QML_DIR="${TERN5_BUILD_QML_DIR}"
    TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}")
add_dependencies(tst_qmlmodel runnermodelplugin findramodelsplugin sampleplugins)
