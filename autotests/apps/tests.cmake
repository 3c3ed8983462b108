# findra, the command-line front end, run as a separate process against the sample runner plugin and
# the reference service on a private session bus; its interactive screen is driven through tmux. A
# few tests use the calculator, the Python sample service or an activities service of the test's
# own; one installs the build into a temporary prefix and runs the installed findra.
tern5_add_test(tst_findra SOURCES apps/tst_findra.cpp LIBS orvactivitiestestservice DBUS TIMEOUT 600)
target_compile_definitions(tst_findra PRIVATE
    FINDRA_PATH="$<TARGET_FILE:findra>"
    FINDRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}/apps/findra"
    FINDRA_VERSION="${PROJECT_VERSION}"
    SAMPLEREMOTE_PATH="$<TARGET_FILE:sampleremote>"
    PYTHONREMOTE_DIR="${PROJECT_SOURCE_DIR}/samples/pythonremote"
    TERN5_BUILD_PLUGIN_DIR="${TERN5_BUILD_PLUGIN_DIR}"
    TERN5_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TERN5_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(tst_findra findra sampleremote samplerunner_plugin calculator_plugin placesrunner
    applicationsrunner)

# The launcher program on a display of its own, over the sample runner and the reference service;
# its pictures stay in the build folder (launcher-screenshot*.png).
find_program(TERN5_XVFB Xvfb REQUIRED)
# The label markup is compiled in and tested directly.
tern5_add_test(tst_launcher SOURCES apps/tst_launcher.cpp ${CMAKE_SOURCE_DIR}/apps/launcher/textmarkup.cpp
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

# The resident launcher (toggle, single instance, placement) and its views (groups, styles, history,
# settings): a fragment each.
include(apps/launcher-resident.cmake OPTIONAL)
include(apps/launcher-views.cmake OPTIONAL)
