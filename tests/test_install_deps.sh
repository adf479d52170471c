#!/usr/bin/env bash
# scripts/install-deps decides what is missing from the tools and libraries themselves: with
# all of a group there it asks apt for nothing; it asks apt-get, through sudo when not root,
# for exactly what a missing command or pkg-config module shows; with no apt-get, or no way to
# become root, it names what to install and installs nothing; the package and dist groups ask
# for what make package and make dist use, and nothing else (no clang-tidy nor LLVM). Each
# case runs it with a PATH of its own, where apt-get, sudo and id are stand-ins that record
# how they were called.
# Usage: tests/test_install_deps.sh INSTALL_DEPS
# SPDX-License-Identifier: MIT
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 INSTALL_DEPS" >&2; exit 2; }
script=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
shell=$(command -v bash)
failed=0
fail() {
    echo "test_install_deps: $*" >&2
    failed=1
}

# The commands of the build group, and what the script itself runs.
real_tools="bash cmake g++ make ninja pkg-config"
stand_in() { # DIR NAME BODY
    printf '#!%s\n%s\n' "$shell" "$3" >"$1/$2"
    chmod +x "$1/$2"
}

# Runs the groups in GROUPS (the build group unless set) with a PATH holding the real tools
# but those in HIDE, and the stand-ins but those in LEAVE_OUT; sets out, calls and status.
run_case() { # HIDE LEAVE_OUT UID [PKG_CONFIG_LIBDIR]
    local hide=$1 leave_out=$2 uid=$3 libdir=${4-} bin=$scratch/bin tool groups
    read -r -a groups <<<"${GROUPS_TO_RUN:-build}"
    rm -rf "$bin" "$scratch/calls"
    mkdir -p "$bin"
    : >"$scratch/calls"
    for tool in $real_tools; do
        [[ " $hide " == *" $tool "* ]] || ln -s "$(command -v "$tool")" "$bin/$tool"
    done
    [[ " $leave_out " == *" apt-get "* ]] ||
        stand_in "$bin" apt-get "echo \"apt-get \$*\" >>'$scratch/calls'"
    [[ " $leave_out " == *" sudo "* ]] ||
        stand_in "$bin" sudo "echo sudo >>'$scratch/calls'; exec \"\$@\""
    stand_in "$bin" id "echo $uid"
    status=0
    if [ -n "$libdir" ]; then
        out=$(PATH=$bin PKG_CONFIG_LIBDIR=$libdir "$shell" "$script" "${groups[@]}" 2>&1) || status=$?
    else
        out=$(PATH=$bin "$shell" "$script" "${groups[@]}" 2>&1) || status=$?
    fi
    calls=$(cat "$scratch/calls")
}

expect() { # NAME STATUS CALLS [TEXT]: the status, the calls, and TEXT somewhere in the output
    [ "$status" -eq "$2" ] || fail "$1: status $status, expected $2; said: $out"
    [ "$calls" = "$3" ] || fail "$1: called [$calls], expected [$3]"
    [ -z "${4-}" ] || grep -qF -- "$4" <<<"$out" || fail "$1: does not say '$4'; said: $out"
}

install_call="apt-get install -y --no-install-recommends"
run_case "" "" 0
expect "everything there" 0 ""
run_case "cmake" "" 0
expect "a command missing" 0 "$install_call cmake"
mkdir -p "$scratch/no-modules"
run_case "" "" 0 "$scratch/no-modules"
expect "a library missing" 0 "$install_call libncurses-dev"
run_case "cmake ninja" "" 1000
expect "not root" 0 "sudo
$install_call cmake ninja-build"
run_case "cmake" "sudo" 1000
expect "not root and no sudo" 1 "" "run as root: apt-get install -y cmake"
run_case "cmake" "apt-get" 0
expect "no apt-get" 1 "" "cmake (the command cmake is missing)"
grep -qF "no apt-get" <<<"$out" || fail "no apt-get: does not say there is no apt-get: $out"
# The package's build and checks, and the tarball: their tools, none of them on this PATH
# (GoogleTest, a header, and the older descriptions, a file, are found where they are installed).
gtest="libgtest-dev "
[ ! -e /usr/include/gtest/gtest.h ] || gtest=
descriptions="ncurses-term "
[ ! -e /usr/share/terminfo/h/hp2392 ] || descriptions=
GROUPS_TO_RUN="package dist" run_case "" "" 0
expect "the package and dist groups" 0 \
    "$install_call dpkg-dev debhelper lintian devscripts ${gtest}${descriptions}groff-base man-db git"

[ $failed -eq 0 ] && echo "test_install_deps: passed"
exit $failed
