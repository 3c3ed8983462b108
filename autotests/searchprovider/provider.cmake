# Our runners offered as a search provider: the service tested as a shell calls it, on a private
# session bus that starts it by D-Bus activation. Two buses: one whose service file names the
# build tree's program, with a test runner and the calculator and sample runner plugins; one that
# reads the service folder of a prefix the test installs the project into.
set(provider_build_dir ${CMAKE_CURRENT_BINARY_DIR}/searchprovider-service)
# gdbus (Debian package libglib2.0-bin) calls the service as a shell would; without it those steps skip.
find_program(TERN5_GDBUS gdbus)

# The runners the build-tree service loads (QT_PLUGIN_PATH): the test runner, built into the folder,
# and copies of the calculator and the sample runner.
set(provider_plugin_dir ${provider_build_dir}/plugins)
tern5_add_plugin(providertestrunner JSON ${CMAKE_CURRENT_LIST_DIR}/providertestrunner.json
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/providertestrunner.cpp OUTPUT_DIRECTORY ${provider_plugin_dir}/tern5/findra)
target_link_libraries(providertestrunner PRIVATE Tern5::Runner Qt5::Gui)
tern5_strict_target(providertestrunner)
add_custom_target(providerplugins
    COMMAND ${CMAKE_COMMAND} -E make_directory ${provider_plugin_dir}/tern5/findra
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:calculator_plugin> $<TARGET_FILE:samplerunner_plugin>
        ${provider_plugin_dir}/tern5/findra/
    DEPENDS calculator_plugin samplerunner_plugin VERBATIM)

set(provider_service_dir ${provider_build_dir}/services)
file(GENERATE OUTPUT ${provider_service_dir}/org.tern5.SearchProvider.service CONTENT
"[D-BUS Service]
Name=org.tern5.SearchProvider
Exec=$<TARGET_FILE:tern5-search-provider>
")
configure_file(${CMAKE_CURRENT_LIST_DIR}/service-session.conf.in ${provider_build_dir}/session.conf @ONLY)

tern5_add_test(tst_searchprovider_service SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_searchprovider_service.cpp
    DBUS DBUS_CONFIG ${provider_build_dir}/session.conf TIMEOUT 300)
target_compile_definitions(tst_searchprovider_service PRIVATE
    PROVIDER_PLUGIN_DIR="${provider_plugin_dir}"
    GDBUS_PATH="${TERN5_GDBUS}")
add_dependencies(tst_searchprovider_service tern5-search-provider providertestrunner providerplugins)

# The installed service: its key file and service file, and activation from that service file.
set(provider_prefix ${CMAKE_CURRENT_BINARY_DIR}/searchprovider-install/prefix)
set(provider_service_dir ${provider_prefix}/${CMAKE_INSTALL_DATADIR}/dbus-1/services)
configure_file(${CMAKE_CURRENT_LIST_DIR}/service-session.conf.in
    ${CMAKE_CURRENT_BINARY_DIR}/searchprovider-install/session.conf @ONLY)
tern5_add_test(tst_searchprovider_install SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_searchprovider_install.cpp
    DBUS DBUS_CONFIG ${CMAKE_CURRENT_BINARY_DIR}/searchprovider-install/session.conf TIMEOUT 600)
target_compile_definitions(tst_searchprovider_install PRIVATE
    PROVIDER_PREFIX="${provider_prefix}"
    PROVIDER_LIBEXECDIR="${CMAKE_INSTALL_LIBEXECDIR}"
    PROVIDER_DATADIR="${CMAKE_INSTALL_DATADIR}"
    GDBUS_PATH="${TERN5_GDBUS}"
    TERN5_BUILD_DIR="${CMAKE_BINARY_DIR}"
    TERN5_CMAKE_COMMAND="${CMAKE_COMMAND}")
add_dependencies(tst_searchprovider_install tern5-search-provider tern5-launcher calculator_plugin)
