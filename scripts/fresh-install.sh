#!/usr/bin/env bash
# Installs ZORVA's package on a fresh, minimal Debian 12 (debootstrap, in a
# folder of its own), starts it there on a display of this machine's Xvfb, and
# removes it again: the package's dependencies must bring everything it needs.
# Run scripts/package.sh first. Downloads Debian's packages (189 of them) and
# takes one to two minutes. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(ls "$PWD"/build-deb/zorva_*.deb)

bash scripts/setup.sh package

# The mirror this machine's own apt takes bookworm from, as apt reads its
# sources (one-line or deb822); ZORVA_MIRROR overrides it.
# shellcheck disable=SC2016 # apt's own fields
mirror=${ZORVA_MIRROR:-$(apt-get indextargets --no-release-info --format '$(RELEASE) $(REPO_URI)' |
    awk '$1 == "bookworm" && $2 ~ /^https?:\/\// && !found++ { print $2 }')}
[[ -n "$mirror" ]] || {
    echo "fresh-install.sh: this machine's apt sources name no http(s) mirror for bookworm;" \
        "set ZORVA_MIRROR to a Debian mirror's address" >&2
    exit 1
}

work=$(mktemp -d /var/tmp/zorva-fresh.XXXXXX)
root="$work/root"
xvfb=
program=
# What is mounted under the new root, the deepest first.
mounts() { awk -v under="$root/" 'index($2, under) == 1 { print $2 }' /proc/self/mounts | sort -r; }
cleanup() {
    if [[ -n "$program" ]]; then kill "$program" 2> /dev/null || true; fi
    if [[ -n "$xvfb" ]]; then kill "$xvfb" 2> /dev/null || true; fi
    # The host's /dev and /tmp/.X11-unix are mounted in there: nothing is
    # removed while anything is still mounted, and rm stays on the folder's
    # own file system all the same.
    local m
    for m in $(mounts); do
        umount --lazy "$m" || {
            echo "fresh-install.sh: could not unmount $m; $work is left as it is" >&2
            exit 1
        }
    done
    rm -rf --one-file-system "$work"
}
trap cleanup EXIT

echo "== debootstrap --variant=minbase bookworm $mirror (at ${SECONDS}s)"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$work/debootstrap.log" ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

echo "== apt-get install ./$(basename "$deb") (at ${SECONDS}s)"
cp "$deb" "$root/tmp/"
in_root apt-get update -q > /dev/null
# Only what the package asks for: its recommendations are left out on purpose.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "/tmp/$(basename "$deb")" | tail -3
# shellcheck disable=SC2016 # dpkg-query's own fields
before=$(in_root dpkg-query -W -f='${Package}\n' | sort)

echo "== zorva-vault stores and reads a program with what the package brought (at ${SECONDS}s)"
cp demo/sample.R74 "$root/tmp/sample.R74"
in_root zorva-vault --vault /tmp/vault store grinder3 /tmp/sample.R74 --action receive
in_root zorva-vault --vault /tmp/vault status
echo "== zorva-fleet reads its example configuration with what the package brought"
in_root zorva-fleet check --config /usr/share/doc/zorva/examples/fleet-example.conf

echo "== first start from the menu entry (at ${SECONDS}s)"
# shellcheck source=scripts/lib-xvfb.sh
source scripts/lib-xvfb.sh
start_xvfb "$work"
exec_line=$(sed -n 's/^Exec=//p' "$root"/usr/share/applications/*.desktop)
mkdir -p "$root/home/operator"
chroot "$root" env -i HOME=/home/operator DISPLAY=":$display" PATH=/usr/bin:/bin \
    XDG_RUNTIME_DIR=/tmp "$exec_line" > "$work/program.log" 2>&1 &
program=$!
config="$root/home/operator/ZORVA/ZORVAcfg.txt"
answer_until_written "$program" "$config" || true
kill "$program" 2> /dev/null || true
wait "$program" 2> /dev/null || true
program=
if [[ ! -f "$config" ]]; then
    echo "FAILED: no $config; the program said:" >&2
    cat "$work/program.log" >&2
    exit 1
fi
echo "written: /home/operator/ZORVA/ZORVAcfg.txt"

echo "== apt-get purge zorva (at ${SECONDS}s)"
in_root apt-get purge -y -q zorva | tail -1
# shellcheck disable=SC2016
left=$(in_root dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' zorva 2> /dev/null || true)
[[ -z "$left" || "$left" == *" un"* ]] || { echo "FAILED: after purge: $left" >&2; exit 1; }
for path in usr/bin/zorva usr/bin/zorva-r74sim usr/bin/zorva-vault usr/libexec/zorva usr/share/doc/zorva; do
    [[ ! -e "$root/$path" ]] || { echo "FAILED: /$path is still there" >&2; exit 1; }
done
echo "$(wc -l <<< "$before") packages were installed; zorva and its files are gone"
echo "fresh-install.sh: passed in ${SECONDS} s"
