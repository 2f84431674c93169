#!/usr/bin/env bash
# package_test.sh -- the build, install and packages as a user and a packager meet them: the plain
# CMake build with every optional dependency hidden, `cmake --install`, the .deb (unpacked with
# dpkg -x into a temporary root, run on a demo folder, its manual page rendered, lintian) and the
# Windows .zip (unpacked, run under Wine where Wine is installed). Run by scripts/test.sh; prints
# "ok   NAME", "FAIL NAME" or "skip NAME -- REASON" per case and "N passed, N failed, N skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
# make: the plain build uses CMake's default generator. file: CPack's dependency scan needs it.
need_packages cmake make g++ dpkg-dev file man-db groff-base lintian unzip || exit 1

build=$root/build/package  # the plain build; kept, with its logs, for a look after a failure
work=$(mktemp -d "${TMPDIR:-/tmp}/rxmove-package.XXXXXX")
cleanup() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
version=$(sed -n 's/^project(rxmove VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
source "$root/tests/support/cases.sh"

# make_demo DIR: a small tree to rename in, made only inside the temporary directory.
make_demo() {
    mkdir -p "$1/sub"
    touch "$1/a.txt" "$1/b.txt" "$1/keep.jpg" "$1/sub/c.txt"
}
# tree DIR: every path below DIR, sorted, one a line.
tree() {
    (cd "$1" && find . -mindepth 1 | sort)
}
expected_tree=$'./a.md\n./b.md\n./keep.jpg\n./sub\n./sub/c.md'
expected_report=$'a.txt   -->   a.md\nb.txt   -->   b.md\nc.txt   -->   c.md'

# 1. Configure as on a machine with only a compiler and CMake: the packages of the tests,
# benchmarks and fuzzers are installed here, so find_package is told not to see them.
name="plain configure with GoogleTest, PCRE2, Google Benchmark and RE2 hidden says what is off"
rm -rf "$build"
if ! cmake -S "$root" -B "$build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PCRE2=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_RE2=ON >"$work/configure.log" 2>&1; then
    fail "$name" "cmake failed:" "$(tail -n 15 "$work/configure.log")"
else
    line=$(grep -- '-- rxmove: building' "$work/configure.log")
    wanted="-- rxmove: building the program; off:"
    wanted+=" tests (need GoogleTest (libgtest-dev), PCRE2 (libpcre2-dev)),"
    wanted+=" benchmarks (need Google Benchmark (libbenchmark-dev), PCRE2 (libpcre2-dev), RE2 (libre2-dev)),"
    wanted+=" fuzzers (need "
    if [[ "$line" == "$wanted"* ]]; then
        pass "$name"
    else
        fail "$name" "status line: ${line:-none}"
    fi
fi
cp "$work/configure.log" "$build/configure.log" 2>/dev/null

name="plain build makes rxmove and no test, benchmark or fuzzer"
if ! cmake --build "$build" >"$build/build.log" 2>&1; then
    fail "$name" "cmake --build failed:" "$(tail -n 15 "$build/build.log")"
elif [ ! -x "$build/app/rxmove" ]; then
    fail "$name" "no $build/app/rxmove"
elif [ -e "$build/tests" ] || [ -e "$build/bench" ] || [ -e "$build/fuzz" ]; then
    fail "$name" "$(ls -d "$build"/tests "$build"/bench "$build"/fuzz 2>/dev/null)"
else
    pass "$name"
fi

name="cmake --install puts the binary, manual page, copyright and changelog under the prefix"
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$build/install.log" 2>&1; then
    fail "$name" "cmake --install failed:" "$(tail -n 15 "$build/install.log")"
else
    installed=$(cd "$prefix" && find . -type f | sort)
    wanted=$'./bin/rxmove\n./share/doc/rxmove/changelog.gz\n./share/doc/rxmove/copyright'
    wanted+=$'\n./share/man/man1/rxmove.1.gz'
    if [ "$installed" = "$wanted" ] && [ -x "$prefix/bin/rxmove" ]; then
        pass "$name"
    else
        fail "$name" "installed:" $installed
    fi
fi

# 2. The Debian package, made from the same build.
name="cpack makes rxmove_${version}_ARCH.deb"
arch=$(dpkg --print-architecture)
deb=$build/rxmove_${version}_$arch.deb
if ! (cd "$build" && cpack -G DEB) >"$build/cpack.log" 2>&1 || [ ! -f "$deb" ]; then
    fail "$name" "cpack failed or made no $deb:" "$(tail -n 15 "$build/cpack.log")"
    deb=
else
    pass "$name"
fi

if [ -n "$deb" ]; then
    name="the .deb's control fields: package, version, section utils, maintainer, description"
    problems=()
    field() { dpkg-deb -f "$deb" "$1"; }
    [ "$(field Package)" = rxmove ] || problems+=("Package: $(field Package)")
    [ "$(field Version)" = "$version" ] || problems+=("Version: $(field Version)")
    [ "$(field Architecture)" = "$arch" ] || problems+=("Architecture: $(field Architecture)")
    [ "$(field Section)" = utils ] || problems+=("Section: $(field Section)")
    [ "$(field Priority)" = optional ] || problems+=("Priority: $(field Priority)")
    [[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
        problems+=("Maintainer: $(field Maintainer)")
    description=$(field Description)
    [ "$(head -n 1 <<<"$description")" = "rename files by regular expression" ] ||
        problems+=("Description's first line: $(head -n 1 <<<"$description")")
    [ "$(wc -l <<<"$description")" -ge 3 ] || problems+=("no long description")
    if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi

    # Depends must name the package of every library the binary loads: what dpkg-shlibdeps
    # computes, checked here against ldd and dpkg -S instead.
    name="the .deb depends on the package of every shared library the binary needs"
    dpkg -x "$deb" "$work/root"
    depends=$(field Depends)
    problems=()
    [ -n "$depends" ] || problems+=("no Depends field")
    while read -r library; do
        owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null)
        owner=${owner%%:*}
        if [ -z "$owner" ]; then
            problems+=("no package owns $library")
        elif [[ ", $depends," != *", $owner "* && ", $depends," != *", $owner,"* ]]; then
            problems+=("$library is in $owner, which Depends ($depends) does not name")
        fi
    done < <(ldd "$work/root/usr/bin/rxmove" |
        awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }')
    if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi

    # Start-up: the loader maps the C library only (CMakeLists.txt, RXMOVE_STATIC_CXX_RUNTIME).
    name="the packaged rxmove loads no shared C++ runtime (libstdc++, libgcc_s)"
    needed=$(readelf -d "$work/root/usr/bin/rxmove" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    if grep -q -e libstdc++ -e libgcc_s <<<"$needed"; then
        fail "$name" "needed:" $needed
    else
        pass "$name"
    fi

    name="the .deb holds the binary, the manual page and the copyright file"
    contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
    problems=()
    for path in ./usr/bin/rxmove ./usr/share/man/man1/rxmove.1.gz ./usr/share/doc/rxmove/copyright \
        ./usr/share/doc/rxmove/changelog.gz; do
        grep -qx -- "$path" <<<"$contents" || problems+=("missing $path")
    done
    if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi

    name="the rxmove of the unpacked .deb renames a demo folder"
    make_demo "$work/demo"
    report=$(cd "$work/demo" && "$work/root/usr/bin/rxmove" -s '(.*)\.txt' '\1.md' 2>&1 | sort)
    if [ "$report" = "$expected_report" ] && [ "$(tree "$work/demo")" = "$expected_tree" ]; then
        pass "$name"
    else
        fail "$name" "output:" "$report" "tree:" $(tree "$work/demo")
    fi

    name="the manual page of the .deb renders without a warning"
    page=$work/root/usr/share/man/man1/rxmove.1.gz
    MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err"
    if [ -s "$work/man.err" ]; then
        fail "$name" "$(cat "$work/man.err")"
    elif ! grep -q 'rxmove - rename files by regular expression' "$work/man.txt" ||
        ! grep -q 'SYNOPSIS' "$work/man.txt"; then
        fail "$name" "no NAME or SYNOPSIS in:" "$(head -n 10 "$work/man.txt")"
    else
        pass "$name"
    fi

    # Warnings and notes are shown; errors fail.
    name="lintian finds no error in the .deb"
    if ! command -v lintian >/dev/null 2>&1; then
        skip "$name" "lintian is not installed"
    elif lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1; then
        pass "$name"
        grep -E '^[WIP]: ' "$work/lintian.txt" | sed 's/^/     /'
    else
        fail "$name" "$(grep -v 'running with root privileges' "$work/lintian.txt")"
    fi
fi

# 3. The Windows .zip, from the cross build.
name="build-windows.sh --zip packs rxmove.exe and README.txt into one folder"
zip=
if ! paths=$(bash "$root/scripts/build-windows.sh" --zip 2>"$work/windows.err"); then
    fail "$name" "build-windows.sh failed:" "$(cat "$work/windows.err")"
else
    zip=$(sed -n 2p <<<"$paths")
    folder=rxmove-$version-win32
    listed=$(unzip -Z1 "$zip" 2>&1 | sort)
    # README.txt in CRLF lines, for Notepad, and of this version.
    if [ "$listed" = "$folder/README.txt"$'\n'"$folder/rxmove.exe" ] &&
        unzip -p "$zip" "$folder/README.txt" | head -n 1 |
        grep -q "^rxmove $version for Windows .*"$'\r$'; then
        pass "$name"
    else
        fail "$name" "zip: ${zip:-none}" "holds:" $listed
        zip=
    fi
fi

name="rxmove.exe from the .zip renames a demo folder under Wine"
if [ -z "$zip" ]; then
    skip "$name" "no .zip"
elif ! command -v wine >/dev/null 2>&1; then
    skip "$name" "Wine is not installed (scripts/test-windows.sh installs it)"
else
    unzip -q "$zip" -d "$work/zip"
    export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    mkdir "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    make_demo "$work/windemo"
    report=$(cd "$work/windemo" &&
        wine "$work/zip/$folder/rxmove.exe" -s '(.*)\.txt' '\1.md' 2>/dev/null | tr -d '\r' | sort)
    if [ "$report" = "$expected_report" ] && [ "$(tree "$work/windemo")" = "$expected_tree" ]; then
        pass "$name"
    else
        fail "$name" "output:" "$report" "tree:" $(tree "$work/windemo")
    fi
fi

finish
