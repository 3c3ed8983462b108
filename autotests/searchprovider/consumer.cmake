# Search providers of the other desktop's protocol, consumed as runners. The providers are Python
# fixtures (searchprovider/fixture_provider.py) started by D-Bus activation on a private session bus,
# from service files the test writes into a folder that bus reads; and real providers from Debian
# (the calculator's, the clocks', the web browser's, the characters'), activated from the system's
# service folder, on a display of their own.
set(TERN5_SP_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/searchprovider-consumer)

set(TERN5_SP_SERVICE_DIR ${TERN5_SP_BUILD_DIR}/providers-services)
set(TERN5_SP_EXTRA_SERVICE_DIRS "")
configure_file(${CMAKE_CURRENT_LIST_DIR}/session.conf.in ${TERN5_SP_BUILD_DIR}/providers-session.conf @ONLY)
tern5_add_test(tst_searchproviders SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_searchproviders.cpp
    LIBS Qt5::Gui DBUS DBUS_CONFIG ${TERN5_SP_BUILD_DIR}/providers-session.conf TIMEOUT 300)
target_link_libraries(tst_searchproviders PRIVATE Tern5::RunnerPrivate)
target_compile_definitions(tst_searchproviders PRIVATE
    FIXTURE_PROVIDER="${CMAKE_CURRENT_LIST_DIR}/fixture_provider.py"
    SERVICE_DIR="${TERN5_SP_SERVICE_DIR}"
    FINDRA_PATH="$<TARGET_FILE:findra>")
add_dependencies(tst_searchproviders findra)

# The calculator's provider: "apt-get install --no-install-recommends gnome-calculator" (scripts/setup
# tries it); the test skips, saying why, when it is not installed.
set(TERN5_SP_SERVICE_DIR ${TERN5_SP_BUILD_DIR}/calculator-services)
set(TERN5_SP_EXTRA_SERVICE_DIRS "<servicedir>/usr/share/dbus-1/services</servicedir>")
configure_file(${CMAKE_CURRENT_LIST_DIR}/session.conf.in ${TERN5_SP_BUILD_DIR}/calculator-session.conf @ONLY)
find_program(TERN5_SP_XVFB Xvfb)
tern5_add_test(tst_searchprovidercalculator SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_searchprovidercalculator.cpp
    DBUS DBUS_CONFIG ${TERN5_SP_BUILD_DIR}/calculator-session.conf TIMEOUT 180)
target_compile_definitions(tst_searchprovidercalculator PRIVATE
    FINDRA_PATH="$<TARGET_FILE:findra>"
    XVFB_PATH="${TERN5_SP_XVFB}")
add_dependencies(tst_searchprovidercalculator findra)

# The clocks', the web browser's and the characters' providers ("apt-get install
# --no-install-recommends gnome-clocks epiphany-browser gnome-characters", tried by scripts/setup);
# each test skips, saying why, when its package is not installed.
set(TERN5_SP_SERVICE_DIR ${TERN5_SP_BUILD_DIR}/peers-services)
configure_file(${CMAKE_CURRENT_LIST_DIR}/session.conf.in ${TERN5_SP_BUILD_DIR}/peers-session.conf @ONLY)
tern5_add_test(tst_searchproviderpeers SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_searchproviderpeers.cpp
    LIBS Qt5::DBus DBUS DBUS_CONFIG ${TERN5_SP_BUILD_DIR}/peers-session.conf TIMEOUT 180)
target_compile_definitions(tst_searchproviderpeers PRIVATE
    FINDRA_PATH="$<TARGET_FILE:findra>"
    XVFB_PATH="${TERN5_SP_XVFB}")
add_dependencies(tst_searchproviderpeers findra)
