#!/usr/bin/env bash
# Installs what building and testing ZORVA needs on Debian; does nothing when
# everything is present. "setup.sh fuzz" adds what scripts/fuzz.sh needs.
set -euo pipefail

packages=(
  cmake g++ make
  qt6-base-dev qt6-serialport-dev libgl-dev
  libgtest-dev
  fonts-liberation fonts-dejavu-core
  # Qt's own texts in Czech and German
  qt6-translations-l10n
  # the Debian package and its checks (scripts/package.sh)
  dpkg-dev lintian desktop-file-utils appstream xvfb xauth xdotool xdg-user-dirs debootstrap
  # the core's tests built for Windows and run under wine (scripts/windows-tests.sh)
  g++-mingw-w64-x86-64-posix googletest wine64
)
if [[ ${1:-} == fuzz ]]; then
  # libFuzzer and the sanitizer runtimes, and the symbolizer for readable reports.
  packages+=(clang-14 libclang-rt-14-dev llvm-14)
fi

missing=()
for p in "${packages[@]}"; do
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
