#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the consumer project against the installed
# package and runs it.
set -euo pipefail
build=$1 source=$2 cxxflags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Whether a log says PATTERN; CMake wraps the lines of its messages.
said() {
    tr -s ' \n' '  ' < "$1" | grep -q "$2"
}
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"
test -f "$work/prefix/include/Tern5Runner/querymatch.h"
if ls "$work/prefix/include/Tern5Runner/"*_p.h > /dev/null 2>&1; then
    echo "private headers were installed" >&2
    exit 1
fi
cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags" > "$work/configure.log" 2>&1
# Configured with the default prefix, not the package's: the runner would go where the package's
# front ends do not look, and configuring says so.
said "$work/configure.log" "greeter.so installs to /usr/local/.* do not look for runners" \
    || { cat "$work/configure.log"; echo "configuring did not say where the runner goes" >&2; exit 1; }
cmake --build "$work/consumer" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/consumer/consumer"

# The runner built with tern5_add_runner() lands in the runner folder of the prefix it is installed to.
cmake --install "$work/consumer" --prefix "$work/plugins" > "$work/plugin-install.log" 2>&1
said "$work/plugin-install.log" "greeter.so installs to $work/plugins/.* do not look for runners" \
    || { cat "$work/plugin-install.log"; echo "installing did not say where the runner went" >&2; exit 1; }
plugin=$(find "$work/plugins" -name greeter.so -path '*/qt5/plugins/tern5/findra/*')
test -n "$plugin" || { echo "the runner plugin was not installed into a tern5/findra folder" >&2; cat "$work/plugin-install.log"; exit 1; }

# The installed findra finds the runner in that folder and shows its match.
plugin_root=${plugin%/tern5/findra/greeter.so}
output=$(env -u DBUS_SESSION_BUS_ADDRESS QT_PLUGIN_PATH="$plugin_root" XDG_DATA_DIRS="$work/nodata" \
    XDG_DATA_HOME="$work/nodata" XDG_CONFIG_HOME="$work/config" "$work/prefix/bin/findra" hello world)
case $output in
*"Hello, world!"*) ;;
*) echo "findra did not show the out-of-tree runner's match:" >&2; echo "$output" >&2; exit 1 ;;
esac
