#!/usr/bin/env bash
# The front ends as a user meets them: the build installed into a prefix that is not /usr, run with
# no QT_PLUGIN_PATH. The installed launcher (on a display of its own) and findra find the runners
# of that prefix, a runner built against the installed package and installed with the same prefix,
# and a runner in the user's plugin folder; the build tree's launcher finds the build's runners.
#
#   frontends_test.sh BUILD CONSUMER_SOURCE CXXFLAGS XVFB
set -euo pipefail
build=$1 source=$2 cxxflags=${3:-} xvfb=$4
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2> /dev/null || true
        wait "$xvfb_pid" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Whether a log says PATTERN; CMake wraps the lines of its messages.
said() {
    tr -s ' \n' '  ' < "$1" | grep -q "$2"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log"

# A user's session: a home of its own, no plugin or QML path set, data folders without the
# machine's providers and runners.
export HOME=$work/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_DATA_DIRS=$work/nodata XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset QT_PLUGIN_PATH QML2_IMPORT_PATH QML_IMPORT_PATH QT_QPA_PLATFORM LD_LIBRARY_PATH
user_folder=$XDG_DATA_HOME/tern5/plugins/tern5/findra
not_found_hint="do not look for runners"

# The runner of a project outside the tree, configured with the package's prefix: no hint at
# configure or install time, and it lands in the prefix's runner folder.
cmake -S "$source" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$cxxflags" -DCMAKE_MODULE_LINKER_FLAGS="$cxxflags" \
    > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "the consumer did not configure"; }
! said "$work/configure.log" "$not_found_hint" || { cat "$work/configure.log"; fail "configure warned about the package's own prefix"; }
cmake --build "$work/consumer" --target greeter > "$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the runner did not build"; }
cmake --install "$work/consumer" > "$work/plugin-install.log" 2>&1
! said "$work/plugin-install.log" "$not_found_hint" || { cat "$work/plugin-install.log"; fail "install warned about the package's own prefix"; }
greeter=$(find "$prefix" -name greeter.so -path '*/qt5/plugins/tern5/findra/*')
[ -n "$greeter" ] || { cat "$work/plugin-install.log"; fail "greeter.so is not in the prefix's runner folder"; }

findra() {
    timeout 120 "$prefix/bin/findra" --json "$@" 2> "$work/findra.err" || true
}
# The runner ids of findra's JSON rows for a query.
findra_runners() {
    findra "$@" | grep -o '"runnerId":"[^"]*"' | sort -u | tr '\n' ' '
}

output=$(findra hello world)
case $output in
*'"text":"Hello, world!"'*) ;;
*) cat "$work/findra.err" >&2; fail "the installed findra did not show the greeter's match: $output" ;;
esac
case $(findra_runners 2+2) in
*'"runnerId":"calculator"'*) ;;
*) cat "$work/findra.err" >&2; fail "the installed findra did not find the prefix's calculator" ;;
esac

# Xvfb picks a free display itself and writes its number once it takes clients.
exec 3< <(exec "$xvfb" -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset 2> "$work/xvfb.log")
xvfb_pid=$!
read -r -t 60 -u 3 display_number || { cat "$work/xvfb.log" >&2; fail "Xvfb did not report its display"; }
export DISPLAY=:$display_number
unset XAUTHORITY

printf 'wait results\nreport\nquit\n' > "$work/report.script"
# The labels the launcher LAUNCHER shows for QUERY, as a JSON array.
launcher_labels() {
    local launcher=$1 query=$2 report
    # Rendering without OpenGL, so that no GL driver is loaded into a sanitizer-built program.
    report=$(QT_QUICK_BACKEND=software timeout 120 "$launcher" -platform xcb --query "$query" \
        --script "$work/report.script" 2> "$work/launcher.err") \
        || { cat "$work/launcher.err" >&2; fail "$launcher ended with an error for '$query'"; }
    grep -o '"labels":\[[^]]*\]' <<< "$report" || { cat "$work/launcher.err" >&2; fail "no report from $launcher: $report"; }
}
expect_label() {
    local launcher=$1 query=$2 label=$3 labels
    labels=$(launcher_labels "$launcher" "$query")
    case $labels in
    *"\"$label\""*) ;;
    *) fail "$launcher shows $labels for '$query', not \"$label\"" ;;
    esac
}

expect_label "$prefix/bin/tern5-launcher" 2+2 4
expect_label "$prefix/bin/tern5-launcher" "hello world" "Hello, world!"
expect_label "$build/apps/launcher/tern5-launcher" 2+2 4

# A runner in the user's plugin folder: the greeter installed elsewhere, where the package's front
# ends do not look (install says so), and linked into the user's folder. The prefix's copy goes
# first, so that only the user's can answer.
cmake --install "$work/consumer" --prefix "$work/elsewhere" > "$work/elsewhere-install.log" 2>&1
said "$work/elsewhere-install.log" "$not_found_hint.*$user_folder" \
    || { cat "$work/elsewhere-install.log"; fail "installing into another prefix did not name the user's folder"; }
rm "$greeter"
case $(findra_runners hello world) in
*'"runnerId":"greeter"'*) fail "the greeter answered with no copy in a runner folder" ;;
esac
mkdir -p "$user_folder"
ln -s "$(find "$work/elsewhere" -name greeter.so)" "$user_folder/greeter.so"
case $(findra_runners hello world) in
*'"runnerId":"greeter"'*) ;;
*) cat "$work/findra.err" >&2; fail "the installed findra did not find the greeter in the user's folder" ;;
esac
expect_label "$prefix/bin/tern5-launcher" "hello world" "Hello, world!"
echo "front ends ok"
