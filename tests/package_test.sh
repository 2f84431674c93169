#!/usr/bin/env bash
# package_test.sh -- the build, install and packages as a user and a packager meet them: the plain
# CMake build (the program only, though every optional dependency is installed), `cmake
# --install` (its shell completions loaded in bash, zsh and fish by tests/completions_test.sh),
# the .deb (unpacked with dpkg -x into a temporary root, run on a demo folder, its manual page
# rendered, its hardening read with readelf, lintian --pedantic), the Windows .zip
# (unpacked, run under Wine where Wine is installed), the MIT licence in the sources, the .deb and
# the .zip, and both packages made a second time in another folder and compared byte for byte.
# Run by scripts/test.sh; prints "ok   NAME", "FAIL NAME" or "skip NAME -- REASON" per case and
# "N passed, N failed, N skipped".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/deps.sh"
# make: the plain build uses CMake's default generator. file: CPack's dependency scan needs it.
# binutils: readelf. zip: packs the .zip.
need_packages cmake make g++ dpkg-dev file man-db groff-base lintian unzip zip binutils git || exit 1
# The shells whose completions the install is tested in (tests/completions_test.sh).
need_packages bash-completion zsh fish || exit 1

build=$root/build/package  # the plain build; kept, with its logs, for a look after a failure
again=$root/build/package-again  # the same build made again, for the byte-for-byte comparison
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

# 1. The README's build, on this machine where GoogleTest, PCRE2, Google Benchmark and RE2 are all
# installed: it makes the program only, and its status line says how to ask for the rest.
name="plain configure builds the program only and says how to turn the tests, benchmarks and fuzzers on"
rm -rf "$build" "$again"
if ! cmake -S "$root" -B "$build" >"$work/configure.log" 2>&1; then
    fail "$name" "cmake failed:" "$(tail -n 15 "$work/configure.log")"
else
    line=$(grep -- '-- rxmove: building' "$work/configure.log")
    wanted="-- rxmove: building the program; off: tests (-DRXMOVE_TESTS=ON to build),"
    wanted+=" benchmarks (-DRXMOVE_BENCH=ON to build), fuzzers (-DRXMOVE_FUZZ=ON to build)"
    if [ "$line" = "$wanted" ]; then
        pass "$name"
    else
        fail "$name" "status line: ${line:-none}"
    fi
fi
cp "$work/configure.log" "$build/configure.log" 2>/dev/null

# AUTO builds a part when what it needs is found: as on a machine with only a compiler and CMake,
# find_package is told not to see those packages, and the line says what is missing.
name="configure with AUTO parts and their dependencies hidden says what each part needs"
if ! cmake -S "$root" -B "$work/auto" -DRXMOVE_TESTS=AUTO -DRXMOVE_BENCH=AUTO -DRXMOVE_FUZZ=AUTO \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PCRE2=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DCMAKE_DISABLE_FIND_PACKAGE_RE2=ON \
    >"$work/auto.log" 2>&1; then
    fail "$name" "cmake failed:" "$(tail -n 15 "$work/auto.log")"
else
    line=$(grep -- '-- rxmove: building' "$work/auto.log")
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

name="cmake --install puts the binary, manual page, completions, copyright and changelog under the prefix"
prefix=$work/prefix
completions_status=0
if ! cmake --install "$build" --prefix "$prefix" >"$build/install.log" 2>&1; then
    fail "$name" "cmake --install failed:" "$(tail -n 15 "$build/install.log")"
else
    installed=$(cd "$prefix" && LC_ALL=C find . -type f | LC_ALL=C sort)
    wanted=$'./bin/rxmove\n./share/bash-completion/completions/rxmove'
    wanted+=$'\n./share/doc/rxmove/changelog.gz\n./share/doc/rxmove/copyright'
    wanted+=$'\n./share/fish/vendor_completions.d/rxmove.fish\n./share/man/man1/rxmove.1.gz'
    wanted+=$'\n./share/zsh/vendor-completions/_rxmove'
    if [ "$installed" = "$wanted" ] && [ -x "$prefix/bin/rxmove" ]; then
        pass "$name"
    else
        fail "$name" "installed:" $installed
    fi
    # Each completion found by its shell where the install put it; its own cases.
    bash "$root/tests/completions_test.sh" "$prefix" || completions_status=1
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

    name="the .deb holds the binary, the manual page, the completions and the copyright file"
    contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
    problems=()
    for path in ./usr/bin/rxmove ./usr/share/man/man1/rxmove.1.gz ./usr/share/doc/rxmove/copyright \
        ./usr/share/doc/rxmove/changelog.gz ./usr/share/bash-completion/completions/rxmove \
        ./usr/share/zsh/vendor-completions/_rxmove ./usr/share/fish/vendor_completions.d/rxmove.fish; do
        grep -qx -- "$path" <<<"$contents" || problems+=("missing $path")
    done
    # The same bytes as the sources, which tests/completions_test.sh loads from the install.
    for pair in rxmove.bash:bash-completion/completions/rxmove _rxmove:zsh/vendor-completions/_rxmove \
        rxmove.fish:fish/vendor_completions.d/rxmove.fish; do
        cmp -s "$root/completions/${pair%%:*}" "$work/root/usr/share/${pair#*:}" ||
            problems+=("usr/share/${pair#*:} is not completions/${pair%%:*}")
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

    # The hardening of cmake/Hardening.cmake, as the loader and lintian see it.
    name="the packaged rxmove is a PIE with full RELRO and BIND_NOW, stack protector and fortified calls"
    binary=$work/root/usr/bin/rxmove
    problems=()
    readelf -h "$binary" | grep -Eq 'Type: +DYN' || problems+=("not position-independent: $(readelf -h "$binary" | grep Type:)")
    flags=$(readelf -d "$binary" | grep -E '\((FLAGS|FLAGS_1)\)')
    grep -q 'BIND_NOW' <<<"$flags" || problems+=("no BIND_NOW in: $flags")
    grep -Eq 'FLAGS_1.*PIE' <<<"$flags" || problems+=("no PIE flag in: $flags")
    readelf -lW "$binary" | grep -q GNU_RELRO || problems+=("no GNU_RELRO segment")
    imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { print $8 }')
    grep -q '^__stack_chk_fail' <<<"$imports" || problems+=("no __stack_chk_fail: no stack protector")
    grep -Eq '^__[a-z]+_chk@' <<<"$(grep -v __stack_chk_fail <<<"$imports")" ||
        problems+=("no fortified C library call (__*_chk)")
    if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi

    # Every tag is shown; an error or a hardening tag at any level fails.
    name="lintian --pedantic finds no error and no hardening tag in the .deb"
    lintian --pedantic --fail-on error "$deb" >"$work/lintian.txt" 2>&1
    status=$?
    tags=$(grep -E '^[EWIPX]: ' "$work/lintian.txt")
    if [ "$status" -ne 0 ] || grep -q ' hardening-' <<<"$tags"; then
        fail "$name" "exit status $status:" "$(grep -v 'running with root privileges' "$work/lintian.txt")"
    else
        pass "$name"
        [ -z "$tags" ] || sed 's/^/     /' <<<"$tags"
    fi

    # The Expat licence of the Debian copyright file is the MIT licence of LICENSE, word for word.
    name="the .deb's copyright file is machine-readable and holds the MIT licence of LICENSE"
    copyright=$work/root/usr/share/doc/rxmove/copyright
    problems=()
    head -n 1 "$copyright" |
        grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        problems+=("first line: $(head -n 1 "$copyright")")
    grep -qx 'Files: \*' "$copyright" || problems+=("no Files: * paragraph")
    grep -qx 'Copyright: 2026 the rxmove developers' "$copyright" || problems+=("no Copyright field")
    [ "$(grep -c '^License: Expat$' "$copyright")" -eq 2 ] ||
        problems+=("not one Files paragraph and one text of License: Expat")
    # The paragraph of the licence's text is the last: what follows its last License line.
    text=$(tac "$copyright" | sed '/^License: Expat$/q' | tac | tail -n +2 | sed 's/^ //; s/^\.$//')
    sed -n '/^Permission/,$p' "$root/LICENSE" | diff - <(echo "$text") >"$work/licence.diff" ||
        problems+=("its licence text differs from LICENSE's:" "$(head -n 10 "$work/licence.diff")")
    if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi
fi

name="LICENSE is the MIT licence of the rxmove developers, and the README says so"
problems=()
[ "$(head -n 1 "$root/LICENSE")" = "MIT License" ] || problems+=("LICENSE's first line: $(head -n 1 "$root/LICENSE")")
grep -qx 'Copyright (c) 2026 the rxmove developers' "$root/LICENSE" || problems+=("no copyright line")
grep -q '^Permission is hereby granted, free of charge' "$root/LICENSE" || problems+=("no MIT grant")
grep -Eq '^rxmove is free software under the MIT licence.*`LICENSE`' "$root/README.md" ||
    problems+=("no line in README.md names the MIT licence and LICENSE")
if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi

# 3. The Windows .zip, from the cross build.
name="build-windows.sh --zip packs rxmove.exe, README.txt and LICENSE.txt, sorted, into one folder"
zip=
if ! paths=$(bash "$root/scripts/build-windows.sh" --zip 2>"$work/windows.err"); then
    fail "$name" "build-windows.sh failed:" "$(cat "$work/windows.err")"
else
    zip=$(sed -n 2p <<<"$paths")
    folder=rxmove-$version-win32
    listed=$(unzip -Z1 "$zip" 2>&1)
    # README.txt in CRLF lines, for Notepad, and of this version; LICENSE.txt is LICENSE in CRLF.
    if [ "$listed" = "$folder/LICENSE.txt"$'\n'"$folder/README.txt"$'\n'"$folder/rxmove.exe" ] &&
        unzip -p "$zip" "$folder/README.txt" | head -n 1 |
        grep -q "^rxmove $version for Windows .*"$'\r$' &&
        cmp -s <(unzip -p "$zip" "$folder/LICENSE.txt") <(sed 's/$/\r/' "$root/LICENSE"); then
        pass "$name"
    else
        fail "$name" "zip: ${zip:-none}" "holds, in this order:" $listed
        zip=
    fi
fi

name="rxmove.exe of the .zip has ASLR (DYNAMIC_BASE) and DEP (NX_COMPAT)"
if [ -z "$zip" ]; then
    skip "$name" "no .zip"
else
    unzip -q -o "$zip" "$folder/rxmove.exe" -d "$work/pe"
    characteristics=$(i686-w64-mingw32-objdump -p "$work/pe/$folder/rxmove.exe" |
        sed -n '/^DllCharacteristics/,/^[A-Z]/p')
    if grep -q DYNAMIC_BASE <<<"$characteristics" && grep -q NX_COMPAT <<<"$characteristics"; then
        pass "$name"
    else
        fail "$name" "DllCharacteristics:" "$characteristics"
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

# 4. Reproducible packages: the same commit built again, later, in another folder (the .deb by
# cpack alone, which must build the program but no test; the .zip in another time zone) packs to
# the same bytes. Every member has the time of the last commit, in sorted order.
epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null)
name="the .deb built again in another folder is the same, byte for byte, its files at the last commit's time"
if [ -z "$deb" ]; then
    skip "$name" "no .deb"
elif [ -z "$epoch" ]; then
    skip "$name" "no git history to take the time from"
elif ! cmake -S "$root" -B "$again" >"$work/again.log" 2>&1 ||
    ! (cd "$again" && cpack -G DEB) >>"$work/again.log" 2>&1; then
    fail "$name" "configure or cpack failed:" "$(tail -n 15 "$work/again.log")"
else
    problems=()
    cmp "$deb" "$again/$(basename "$deb")" >/dev/null 2>&1 ||
        problems+=("$deb and $again/$(basename "$deb") differ")
    [ ! -e "$again/tests" ] || problems+=("cpack built the tests")
    wanted_time=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M')
    times=$(TZ=UTC0 dpkg-deb -c "$deb" | awk '{ print $4, $5 }' | sort -u)
    [ "$times" = "$wanted_time" ] || problems+=("member times, not $wanted_time:" $times)
    members=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
    [ "$members" = "$(LC_ALL=C sort <<<"$members")" ] || problems+=("members not sorted:" $members)
    if [ ${#problems[@]} -eq 0 ]; then pass "$name"; else fail "$name" "${problems[@]}"; fi
fi

name="the .zip built again in another folder and time zone is the same, byte for byte"
if [ -z "$zip" ]; then
    skip "$name" "no .zip"
elif ! paths=$(TZ=Asia/Tokyo WINDOWS_BUILD="$again-windows" \
    bash "$root/scripts/build-windows.sh" --zip 2>"$work/windows.err"); then
    fail "$name" "build-windows.sh failed:" "$(cat "$work/windows.err")"
else
    second=$(sed -n 2p <<<"$paths")
    if cmp "$zip" "$second" >/dev/null 2>&1; then
        pass "$name"
    else
        fail "$name" "$zip and $second differ:" "$(cmp -l "$zip" "$second" | head -n 5)"
    fi
fi

finish && [ "$completions_status" -eq 0 ]
