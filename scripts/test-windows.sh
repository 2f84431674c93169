#!/usr/bin/env bash
# test-windows.sh -- the Windows stage of the test suite: cross-builds rxmove.exe with
# scripts/build-windows.sh and runs the end-to-end tests (the native e2e_tests binary of
# build/release) against it under Wine, with the Windows build of the unit tests of the new-name
# rules, in a fresh Wine prefix that is removed afterwards. The CTest results are kept in
# build/wine-tests (results.xml: JUnit, read by scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# wine32 is an i386 package: apt finds it only once dpkg knows the architecture, and then only
# after a fresh update, which need_packages does when it is told no update has been done yet.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture for wine32"
    as_root dpkg --add-architecture i386
    apt_updated=0
fi
need_packages cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
    libpcre2-dev libre2-dev g++-mingw-w64-i686 wine wine32:i386
jobs=${JOBS:-$(nproc)}

echo "== Windows build"
exe=$(bash scripts/build-windows.sh)
echo "$exe"
# The tests' own Windows tool, which makes names that no UTF-8 command line can spell.
wide_name_tool="$PWD/build/windows/make_wide_name.exe"
i686-w64-mingw32-gcc -O2 -Wall -Wextra -o "$wide_name_tool" tests/support/make_wide_name.c
# And the one that starts rxmove.exe as a Windows session would: its own %LOCALAPPDATA%, a folder
# spelled as a user typed it, files held open by another program.
win_runner="$PWD/build/windows/win_runner.exe"
i686-w64-mingw32-gcc -O2 -Wall -Wextra -municode -o "$win_runner" tests/support/win_runner.c

# The unit tests of the rules that differ on Windows (tests/app_new_name_test.cpp), built for
# Windows against the libraries of the build above and GoogleTest's sources (from libgtest-dev),
# with the compiler of the posix thread model, which GoogleTest's std::mutex needs.
unit="$PWD/build/windows-unit/app_new_name_test.exe"
gtest=/usr/src/googletest/googletest
mkdir -p build/windows-unit
if ! { [ -f build/windows-unit/gtest-all.o ] ||
        i686-w64-mingw32-g++-posix -std=c++17 -O1 -w -I"$gtest/include" -I"$gtest" \
            -c "$gtest/src/gtest-all.cc" -o build/windows-unit/gtest-all.o; } ||
    ! i686-w64-mingw32-g++-posix -std=c++17 -O1 -Wall -Wextra -static -I"$gtest/include" -Iapp \
        tests/app_new_name_test.cpp "$gtest/src/gtest_main.cc" build/windows-unit/gtest-all.o \
        build/windows/app/librxapp.a build/windows/text/librxtext.a \
        build/windows/regex/librxregex.a -o "$unit"; then
    echo "test-windows.sh: the Windows unit tests did not build" >&2
    exit 1
fi

# The scenarios run from the Linux test binary of the native stage of scripts/test.sh, (re)built
# here in case that stage has not run.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DRXMOVE_TESTS=ON >/dev/null
cmake --build build/release --target e2e_tests -j "$jobs" >build/release/e2e-build.log
e2e="$PWD/build/release/tests/e2e_tests"

work=$(mktemp -d)
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
# No Mono or Gecko: a console program needs neither, and their installers would be asked for.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine takes the ANSI code page that the program sees from the locale: fixed here so that the
# code-page cases always meet Windows-1252 (what an English Windows uses).
export LC_ALL=C.UTF-8
stop_wine() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap stop_wine EXIT

echo "== Wine prefix"
# One persistent server for the whole run: each of the many short runs of rxmove.exe then
# attaches to it instead of starting a server of its own. A server that ends 3 s after its last
# client (Wine's default) would be started by a run under test and hold that run's output pipes
# open until then, so every run would take 3 s.
mkdir "$WINEPREFIX"
wineserver -p
# wineboot also starts the prefix's services (explorer, services, rpcss...), which live as long as
# the server: started by the first run under test instead, they would inherit its output pipes.
start=$(date +%s%N)
wineboot -i >/dev/null 2>&1
echo "$(wine --version), prefix made in $((($(date +%s%N) - start) / 1000000)) ms"

# One CTest test per GoogleTest case, so that the cases run in parallel and the run ends with
# CTest's summary. A case that calls GTEST_SKIP counts as skipped.
tests=build/wine-tests
rm -rf "$tests"
mkdir -p "$tests"
"$e2e" --gtest_list_tests | awk '
    /^[^ ]/ { suite = $1; next }
    /^  /   { print suite $1 }' | while read -r name; do
    printf 'add_test([=[%s]=] "%s" "--gtest_filter=%s")\n' "$name" "$e2e" "$name"
    printf 'set_tests_properties([=[%s]=] PROPERTIES TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\\\[  SKIPPED \\\\]")\n' "$name"
done >"$tests/CTestTestfile.cmake"
printf 'add_test([=[AppNewNameWindows]=] wine "%s")\n' "$unit" >>"$tests/CTestTestfile.cmake"
printf 'set_tests_properties([=[AppNewNameWindows]=] PROPERTIES TIMEOUT 300)\n' >>"$tests/CTestTestfile.cmake"

echo "== end-to-end tests of rxmove.exe under Wine"
export RXMOVE_COMMAND="wine '$exe'"
export RXMOVE_PLATFORM=windows
export RXMOVE_WIDE_NAME_TOOL="$wide_name_tool"
export RXMOVE_WIN_RUNNER="$win_runner"
ctest --test-dir "$tests" --output-on-failure -j "$jobs" --output-junit results.xml
