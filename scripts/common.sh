# shellcheck shell=bash
# What the scripts in this folder share; sourced, never run:
#
#   source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
#
# Sets top (the repository's top folder) and jobs (the machine's processor count, for builds and
# tests; a script may change it, from its own -j for example), and defines:
#
#   tern5_setup                       installs the Debian packages that are missing (scripts/setup)
#   tern5_configure [--log FILE] BUILD_DIR [CMAKE_ARG...]
#                                     configures BUILD_DIR from the repository with the arguments given
#   tern5_build [--log FILE] BUILD_DIR [TARGET...]
#                                     builds TARGETs (all when none is given) with $jobs jobs
#   tern5_configure_and_build [--configure-log FILE] BUILD_DIR [CMAKE_ARG...] [--target TARGET...]
#                                     both of the above
#
# Without --log, cmake's messages go where the caller's go; with it, they go to FILE, and are shown
# on standard error only when the step fails (the whole configure log; the end of the build's). Each
# function returns cmake's status, so that under set -e a failure stops the script.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

tern5_setup() {
    bash "$top/scripts/setup"
}

tern5_configure() {
    local log=""
    if [[ ${1:-} == --log ]]; then
        log=$2
        shift 2
    fi
    local build=$1
    shift
    mkdir -p "$build"
    if [[ -z $log ]]; then
        cmake -S "$top" -B "$build" "$@"
        return
    fi
    local status=0
    cmake -S "$top" -B "$build" "$@" >"$log" 2>&1 || status=$?
    if [[ $status -ne 0 ]]; then
        cat "$log" >&2
    fi
    return $status
}

tern5_build() {
    local log=""
    if [[ ${1:-} == --log ]]; then
        log=$2
        shift 2
    fi
    local build=$1
    shift
    local command=(cmake --build "$build" -j "$jobs")
    if [[ $# -gt 0 ]]; then
        command+=(--target "$@")
    fi
    if [[ -z $log ]]; then
        "${command[@]}"
        return
    fi
    local status=0
    "${command[@]}" >"$log" 2>&1 || status=$?
    if [[ $status -ne 0 ]]; then
        tail -n 40 "$log" >&2
        echo "scripts/$(basename "$0"): the build failed; the whole log is $log" >&2
    fi
    return $status
}

tern5_configure_and_build() {
    local configure=()
    if [[ ${1:-} == --configure-log ]]; then
        configure=(--log "$2")
        shift 2
    fi
    local build=$1
    shift
    local cmake_args=()
    while [[ $# -gt 0 && $1 != --target ]]; do
        cmake_args+=("$1")
        shift
    done
    if [[ $# -gt 0 ]]; then
        shift # --target
    fi
    tern5_configure "${configure[@]}" "$build" "${cmake_args[@]}" || return
    tern5_build "$build" "$@"
}
