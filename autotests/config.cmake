# Configuration store: files, groups, change notices, Desktop Entry files.

# Child process of the multi-process tests: writes a configuration file in a loop.
add_executable(orvconfighelper confighelpers/orvconfighelper.cpp)
target_link_libraries(orvconfighelper PRIVATE Tern5::Platform)

tern5_add_test(tst_orvconfig SOURCES tst_orvconfig.cpp)

tern5_add_test(tst_orvconfigprocess SOURCES tst_orvconfigprocess.cpp TIMEOUT 600)
target_compile_definitions(tst_orvconfigprocess PRIVATE ORVCONFIG_HELPER="$<TARGET_FILE:orvconfighelper>")
add_dependencies(tst_orvconfigprocess orvconfighelper)

tern5_add_test(tst_orvconfigwatcher SOURCES tst_orvconfigwatcher.cpp DBUS)
target_compile_definitions(tst_orvconfigwatcher PRIVATE ORVCONFIG_HELPER="$<TARGET_FILE:orvconfighelper>")
add_dependencies(tst_orvconfigwatcher orvconfighelper)

tern5_add_test(tst_orvdesktopfile SOURCES tst_orvdesktopfile.cpp)
