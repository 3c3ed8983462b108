# The resident launcher: one process a session keeps the window and owns the bus name
# org.tern5.launcher; the program run again asks it over the session bus.
find_package(Qt5 5.15 REQUIRED COMPONENTS DBus)

qt5_add_dbus_adaptor(launcher_adaptor_sources org.tern5.launcher.xml resident.h ResidentLauncher
    launcheradaptor LauncherAdaptor)
target_sources(tern5-launcher PRIVATE resident.cpp ${launcher_adaptor_sources})
target_include_directories(tern5-launcher PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR})
# The settings file is read with the platform layer the runners use, so findrarc means the same
# to every front end.
target_link_libraries(tern5-launcher PRIVATE Qt5::DBus Tern5::Platform)

# The bus starts the resident process on first use. The service file names the installed program
# by its full path, so it is written at install time, for the prefix installed to.
if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(launcher_exec "${CMAKE_INSTALL_BINDIR}/tern5-launcher")
else()
    set(launcher_exec "@TERN5_INSTALL_PREFIX@/${CMAKE_INSTALL_BINDIR}/tern5-launcher")
endif()
set(launcher_service_template ${CMAKE_CURRENT_BINARY_DIR}/org.tern5.launcher.service.in)
set(launcher_service ${CMAKE_CURRENT_BINARY_DIR}/org.tern5.launcher.service)
configure_file(org.tern5.launcher.service.in ${launcher_service_template} @ONLY)
install(CODE "
    file(READ \"${launcher_service_template}\" tern5_service)
    string(REPLACE \"@TERN5_INSTALL_PREFIX@\" \"\${CMAKE_INSTALL_PREFIX}\" tern5_service \"\${tern5_service}\")
    file(WRITE \"${launcher_service}\" \"\${tern5_service}\")")
install(FILES ${launcher_service} DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/services)
# For programs of other languages that talk to the launcher.
install(FILES org.tern5.launcher.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/interfaces)
