#!/usr/bin/env bash
# Installs from Debian what one or more of ZORVA's commands need, and nothing
# else; does nothing when everything is present.
#
#   scripts/setup.sh PURPOSE...
#
#   demo     build the program and the simulator, and run them (run.sh)
#   test     build and run every test (test.sh, soak.sh)
#   package  build the Debian package, check it and install it on a fresh
#            Debian (package.sh, fresh-install.sh)
#   windows  the core's tests built for Windows and run under wine
#            (windows-tests.sh)
#   fuzz     libFuzzer and the sanitizers (fuzz.sh)
#   format   the sources' formatting checked (format-check.sh)
#   bench    the benchmarks (bench/run.sh, bench/fleet.sh, bench/vault.sh)
#   web      the page in a browser: the browser tests and bench/web.sh
#   backup   the backup units checked and run (backup-check.sh, bench/transfer.sh)
set -euo pipefail

# Everything that builds the program, the simulator and their Qt shell.
# qt6-base-dev brings the OpenGL headers that Qt's Gui module asks for;
# libgit2-dev (with mbed TLS) is the program vault's git; zorva-fleet's API and
# page are on Qt HTTP Server and Qt WebSockets, its password hashes and random
# session ids on libsodium-dev, and it tells systemd that it is ready and alive
# through libsystemd.
build=(cmake g++ make pkg-config qt6-base-dev qt6-serialport-dev libgit2-dev libsodium-dev
       qt6-httpserver-dev qt6-websockets-dev libsystemd-dev)
# The windows are laid out for Arial and MS Sans Serif: Liberation stands in
# for Arial with the same widths, DejaVu for the rest.
fonts=(fonts-liberation fonts-dejavu-core)
# Xvfb, a display of our own without a screen, and xdotool, which tells when
# it is up and answers the program's boxes on it (lib-xvfb.sh).
display=(xvfb xdotool)

# Debian's chromium driven by chromedriver through python3-selenium.
browser=(chromium chromium-driver python3-selenium)

packages=()
[[ $# -gt 0 ]] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
for purpose in "$@"; do
  case $purpose in
    demo) packages+=("${build[@]}" "${fonts[@]}") ;;
    # The shell tests check Qt's own texts in Czech and German, which come
    # with qt6-translations-l10n; the network ports are tested through ser2net,
    # and the vault with git itself; the web page in a browser.
    test) packages+=("${build[@]}" "${fonts[@]}" "${browser[@]}" libgtest-dev qt6-translations-l10n
                     ser2net git) ;;
    web) packages+=("${build[@]}" "${browser[@]}" git) ;;
    # The package's checks; xdg-user-dirs for the menu's launcher, which looks
    # for the user's documents folder.
    package) packages+=("${build[@]}" "${display[@]}" dpkg-dev lintian desktop-file-utils
                        appstream xdg-user-dirs debootstrap) ;;
    # MinGW-w64 and GoogleTest's sources build the tests; wine runs them.
    windows) packages+=(cmake make g++-mingw-w64-x86-64-posix googletest wine64) ;;
    # libFuzzer and the sanitizer runtimes, and the symbolizer for readable reports.
    fuzz) packages+=(cmake make pkg-config clang-14 libclang-rt-14-dev llvm-14 libgit2-dev libsodium-dev) ;;
    format) packages+=(clang-format-14 git) ;;
    # The benchmark's programs are built with the tests on, and the bare
    # window's start-up is watched through Xlib; the vault's is built with
    # git fast-import; bench/fleet.sh's PCs for many machines are a Python script.
    bench) packages+=("${build[@]}" "${fonts[@]}" "${display[@]}" libgtest-dev libx11-dev git python3) ;;
    # systemd-analyze checks the units; the program and the simulator run them;
    # strace shows the system calls they make, for the unit's filter.
    backup) packages+=("${build[@]}" systemd strace) ;;
    *) echo "setup.sh: unknown purpose '$purpose' (demo test package windows fuzz format bench web backup)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
