# The QML result model in C++, over the sample runner and the reference service.
tern5_add_test(tst_runnermodel SOURCES tst_runnermodel.cpp LIBS runnermodel Qt5::Gui Qt5::Qml DBUS)
target_link_libraries(tst_runnermodel PRIVATE Tern5::RunnerPrivate)
target_compile_definitions(tst_runnermodel PRIVATE SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    TERN5_SAMPLE_PLUGIN_DIR="${TERN5_SAMPLE_PLUGIN_DIR}" TERN5_BUILD_QML_DIR="${TERN5_BUILD_QML_DIR}")
add_dependencies(tst_runnermodel sampleremote samplerunner_plugin runnermodelplugin findramodelsplugin)
