#!/usr/bin/env bash
# Builds ZORVA's Debian package and checks it as a user meets it: contents and
# dependencies, the desktop entry and AppStream metadata, the manual page,
# lintian; then installs it on this machine, starts it from its menu entry
# under Xvfb and removes it again (needs root; --no-install leaves that out).
# Any problem fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
install=yes
[[ "${1:-}" == "--no-install" ]] && install=
bash scripts/setup.sh package

build="build-deb"
problems=0
problem() {
    echo "PROBLEM: $*" >&2
    problems=$((problems + 1))
}
step_started=$SECONDS
step() {
    echo
    echo "== $* (at ${SECONDS}s)"
}

step "Build as Debian builds its packages: its hardening flags, no build type of CMake's"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DZORVA_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_STRIP="$PWD/packaging/strip" -DZORVA_WERROR="${ZORVA_WERROR:-OFF}" > /dev/null
cmake --build "$build" -j 2
rm -f "$build"/zorva_*.deb
(cd "$build" && cpack -G DEB > /dev/null)
deb=$(ls "$build"/zorva_*.deb)
id=$(sed -n 's/^ZORVA_APP_ID:STRING=//p' "$build/CMakeCache.txt")
echo "$deb"

scratch=$(mktemp -d)
xvfb=
program=
installed_here=
cleanup() {
    if [[ -n "$program" ]]; then kill "$program" 2> /dev/null || true; fi
    if [[ -n "$xvfb" ]]; then kill "$xvfb" 2> /dev/null || true; fi
    if [[ -n "$installed_here" ]]; then dpkg -r zorva > /dev/null 2>&1 || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

step "Control information"
dpkg-deb -I "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
# The Qt libraries come from dpkg-shlibdeps, the platform plugins by hand.
for needed in libqt6widgets6 libqt6serialport6 libqt6gui6 libqt6core6 libc6 qt6-qpa-plugins \
    libgit2-1.5 libqt6httpserver6 libqt6websockets6 libsystemd0; do
    [[ ", $depends" == *", $needed "* || ", $depends," == *", $needed,"* ]] ||
        problem "Depends lacks $needed: $depends"
done

step "Contents"
dpkg-deb -c "$deb"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
expected=(
    /usr/bin/zorva
    /usr/bin/zorva-r74sim
    /usr/bin/zorva-transfer
    /usr/bin/zorva-vault
    /usr/bin/zorva-fleet
    /usr/libexec/zorva/zorva-menu
    /usr/libexec/zorva/zorva-backup
    "/lib/systemd/system/zorva-backup@.service"
    "/lib/systemd/system/zorva-backup@.timer"
    /lib/systemd/system/zorva-fleet.service
    /lib/systemd/system/zorva-fleet-backup.service
    /lib/systemd/system/zorva-fleet-backup.timer
    /usr/share/doc/zorva/examples/backup-example.conf
    /usr/share/doc/zorva/examples/fleet-example.conf
    /usr/share/man/man1/zorva-fleet.1.gz
    /usr/share/man/man1/zorva-transfer.1.gz
    /usr/share/man/man1/zorva-vault.1.gz
    "/usr/share/applications/$id.desktop"
    "/usr/share/metainfo/$id.metainfo.xml"
    /usr/share/icons/hicolor/scalable/apps/zorva.svg
    /usr/share/man/man1/zorva.1.gz
    /usr/share/man/man1/zorva-r74sim.1.gz
    /usr/share/doc/zorva/copyright
    /usr/share/doc/zorva/changelog.gz
    /usr/share/lintian/overrides/zorva
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/zorva.png")
done
for path in "${expected[@]}"; do
    grep -qxF "$path" <<< "$contents" || problem "the package lacks $path"
done
files=$(grep -v '/$' <<< "$contents")
extra=$(grep -vxF -f <(printf '%s\n' "${expected[@]}") <<< "$files" || true)
[[ -z "$extra" ]] || problem "the package holds files nobody expects: $(tr '\n' ' ' <<< "$extra")"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"

step "desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || problem "the desktop entry is not valid"
grep -qx "Exec=/usr/libexec/zorva/zorva-menu" "$root/usr/share/applications/$id.desktop" ||
    problem "the desktop entry does not start the menu launcher"
echo "ok"

step "appstreamcli validate --no-net"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/$id.metainfo.xml" ||
    problem "the AppStream metadata is not valid"

step "The simulator's manual page names every option it has"
help_options=$("$root/usr/bin/zorva-r74sim" --help | grep -o -- '--[a-z-]*' | sort -u)
man_options=$(zcat "$root/usr/share/man/man1/zorva-r74sim.1.gz" | sed 's/\\-/-/g' |
    grep -o -- '--[a-z-]*' | sort -u)
[[ "$help_options" == "$man_options" ]] ||
    problem "options of --help and of the manual page differ: $(diff <(echo "$help_options") <(echo "$man_options") | grep '^[<>]' | tr '\n' ' ')"
echo "$help_options" | tr '\n' ' '
echo

step "zorva-transfer needs no display"
if ldd "$root/usr/bin/zorva-transfer" | grep -E 'libQt6(Gui|Widgets)'; then
    problem "zorva-transfer links Qt Gui or Qt Widgets"
else
    ldd "$root/usr/bin/zorva-transfer" | grep -o 'libQt6[A-Za-z]*' | sort -u | tr '\n' ' '
    echo
fi

step "zorva-vault needs no Qt, and its manual page names every command and option it has"
if ldd "$root/usr/bin/zorva-vault" | grep -E 'libQt6'; then
    problem "zorva-vault links Qt"
fi
help_words=$("$root/usr/bin/zorva-vault" --help | grep -oE -- '--[a-z-]+|^  [a-z]+' | tr -d ' ' | sort -u)
man_text=$(zcat "$root/usr/share/man/man1/zorva-vault.1.gz" | sed 's/\\-/-/g')
for word in $help_words; do
    grep -qF -- "$word" <<< "$man_text" || problem "the manual page of zorva-vault lacks $word"
done
echo $help_words

step "zorva-fleet needs no display, reads its example configuration, and its manual page names every option, user command, setting and route"
if ldd "$root/usr/bin/zorva-fleet" | grep -E 'libQt6(Gui|Widgets)'; then
    problem "zorva-fleet links Qt Gui or Qt Widgets"
fi
"$root/usr/bin/zorva-fleet" check --config "$root/usr/share/doc/zorva/examples/fleet-example.conf" ||
    problem "zorva-fleet refuses its own example configuration"
man_text=$(zcat "$root/usr/share/man/man1/zorva-fleet.1.gz" | sed 's/\\-/-/g; s/\\f[BIR]//g')
for word in $("$root/usr/bin/zorva-fleet" --help | grep -oE -- '--[a-z-]+|^  [a-z]+' | tr -d ' ' | sort -u) \
    $("$root/usr/bin/zorva-fleet" user --help | grep -oE -- '--[a-z-]+|user [a-z]+' | tr ' ' '\n' | sort -u) \
    /api/machines /api/backup-all /api/events /backup /send /release /versions /compare \
    /api/login /api/logout /api/session /api/users users tls-certificate tls-key "plain-http on-purpose" \
    viewer operator engineer admin; do
    grep -qF -- "$word" <<< "$man_text" || problem "the manual page of zorva-fleet lacks $word"
done

step "lintian"
# Every tag is shown; errors and warnings fail. The overrides the package
# ships say why each overridden tag is right.
lintian --info --display-info --pedantic --show-overrides --fail-on error,warning "$deb" ||
    problem "lintian reports errors or warnings"

if [[ -z "$install" ]]; then
    ((problems == 0)) || { echo "package.sh: $problems problem(s); see PROBLEM lines above" >&2; exit 1; }
    echo "package.sh: $deb passed every check but the installation (--no-install)"
    exit 0
fi

step "Install on this machine"
if dpkg-query -W -f='${Status}' zorva 2> /dev/null | grep -q "ok installed"; then
    echo "zorva was installed already: removing it first"
    dpkg -r zorva > /dev/null
fi
dpkg -i "$deb"
installed_here=yes
while read -r path; do
    [[ -e "$path" ]] || problem "$path did not land"
done <<< "$files"
zorva-r74sim --help > /dev/null || problem "the installed zorva-r74sim --help failed"

step "Started from the menu entry, ZORVA works in the user's ZORVA folder"
exec_line=$(sed -n 's/^Exec=//p' "/usr/share/applications/$id.desktop" | sed 's/ *%[fFuUick]//g')
read -ra menu_command <<< "$exec_line"
# shellcheck source=scripts/lib-xvfb.sh
source scripts/lib-xvfb.sh
start_xvfb "$scratch" || { problem "no display"; exit 1; }

# Starts a command in a folder with nothing but HOME and the display set, as a
# desktop would, answers the first-start box and checks that the configuration
# file appears where expected.
first_start() {
    local name=$1 home=$2 config=$3 started_in=$4
    shift 4
    mkdir -p "$home" "$started_in"
    local runtime="$scratch/runtime-$RANDOM"
    mkdir -m 700 "$runtime"
    (cd "$started_in" && exec env -i HOME="$home" DISPLAY=":$display" PATH=/usr/bin:/bin \
        XDG_RUNTIME_DIR="$runtime" "$@" > "$scratch/program.log" 2>&1) &
    program=$!
    if ! answer_until_written "$program" "$config"; then
        if kill -0 "$program" 2> /dev/null; then
            problem "$name: no $config after 30 s; the home folder holds: $(find "$home" | tr '\n' ' ')"
        else
            problem "$name: the program ended early: $(cat "$scratch/program.log")"
        fi
    fi
    kill "$program" 2> /dev/null || true
    wait "$program" 2> /dev/null || true
    program=
    [[ -f "$config" ]] && echo "$name: $config"
    if [[ "$started_in" != "$(dirname "$config")" && -n "$(ls -A "$started_in")" ]]; then
        problem "$name: files appeared in the folder it was started in: $(ls -A "$started_in")"
    fi
}

home="$scratch/home with blanks 1"
mkdir -p "$home/.config"
# shellcheck disable=SC2016 # user-dirs.dirs names the home folder as $HOME itself
echo 'XDG_DOCUMENTS_DIR="$HOME/My Documents"' > "$home/.config/user-dirs.dirs"
first_start "documents folder set up" "$home" "$home/My Documents/ZORVA/ZORVAcfg.txt" \
    "$scratch/started-1" "${menu_command[@]}"

home="$scratch/home with blanks 2"
mkdir -p "$home/Documents"
first_start "no documents folder set up, ~/Documents exists" "$home" \
    "$home/Documents/ZORVA/ZORVAcfg.txt" "$scratch/started-2" "${menu_command[@]}"

home="$scratch/home with blanks 3"
first_start "neither" "$home" "$home/ZORVA/ZORVAcfg.txt" "$scratch/started-3" "${menu_command[@]}"

home="$scratch/home with blanks 4"
first_start "zorva from a terminal keeps the current folder" "$home" \
    "$scratch/terminal folder/ZORVAcfg.txt" "$scratch/terminal folder" zorva

step "Remove"
dpkg -r zorva
installed_here=
status=$(dpkg-query -W -f='${db:Status-Abbrev}' zorva 2> /dev/null || true)
[[ -z "$status" || "$status" == un* ]] || problem "after dpkg -r zorva is still '$status'"
while read -r path; do
    [[ ! -e "$path" ]] || problem "$path is still there after removal"
done <<< "$files"
[[ ! -e /usr/libexec/zorva ]] || problem "/usr/libexec/zorva is still there after removal"
echo "removed"

echo
if ((problems > 0)); then
    echo "package.sh: $problems problem(s); see PROBLEM lines above" >&2
    exit 1
fi
echo "package.sh: $deb passed every check in $((SECONDS - step_started)) s"
