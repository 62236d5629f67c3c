#!/usr/bin/env bash
# An update that respells every file of one folder, on a disk that ignores letter case: v1 has N
# files d/File00001.dat..., v2 the same files as d/file00001.dat... The launcher folder lives on
# an exFAT image mounted through FUSE, as on a player's USB disk (DISK=ext4 puts it on an ext4
# image instead, where the two spellings are two files). v1 is installed once per N and the image
# kept; every timed update starts from a copy of it, freshly mounted. Prints the wall, user and
# system seconds of each update and, per N and build, the medians. With further build folders,
# their drivers run the same updates in turn with this one's, RUNS times each (default 3).
#
#   tests/bench/respell_bench.sh BUILD_DIR [OTHER_BUILD_DIR...]
#
# BUILD_DIR holds updater_driver and publish_release already built; each OTHER_BUILD_DIR an
# updater_driver. NS sets the folder sizes (default "2000 4000 8000 16000"). Needs root,
# /dev/fuse, mkfs.exfat and mount.exfat-fuse (exfatprogs, exfat-fuse), nginx and curl.
# Everything lives in one temporary folder, removed at the end (KEEP=1 keeps it).
set -euo pipefail
[[ $# -ge 1 ]] || { echo "usage: $0 BUILD_DIR [OTHER_BUILD_DIR...]" >&2; exit 2; }
BUILD=$(cd "$1" && pwd)
DRIVERS=()
for dir in "$@"; do DRIVERS+=("$(cd "$dir" && pwd)/updater_driver"); done
for driver in "${DRIVERS[@]}" "$BUILD/publish_release"; do
    [[ -x $driver ]] || { echo "missing $driver: build it first" >&2; exit 2; }
done
RUNS=${RUNS:-3}
NS=${NS:-2000 4000 8000 16000}
DISK=${DISK:-exfat}
case $DISK in
    exfat) mkfs=(mkfs.exfat -c 4K); fstype=exfat-fuse ;;
    ext4) mkfs=(mkfs.ext4 -q -F); fstype=ext4 ;;
    *) echo "DISK is exfat or ext4" >&2; exit 2 ;;
esac
[[ $(id -u) == 0 && -e /dev/fuse ]] || { echo "needs root and /dev/fuse" >&2; exit 2; }

TMP=$(mktemp -d "${TMPDIR:-/tmp}/respell_bench.XXXXXX")
MNT=$TMP/mnt
NGINX_PID=
cleanup() {
    mountpoint -q "$MNT" 2>/dev/null && umount "$MNT"
    [[ -n $NGINX_PID ]] && kill "$NGINX_PID" 2>/dev/null || true
    if [[ ${KEEP:-0} == 1 ]]; then echo "kept $TMP"; else rm -rf "$TMP"; fi
}
trap cleanup EXIT
mkdir -p "$MNT"

# Each driver runs stripped, as a release ships: it hashes its own file at start, and debug
# information would count for as much as the code.
for d in "${!DRIVERS[@]}"; do strip -o "$TMP/driver-$d" "${DRIVERS[$d]}"; done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

PUB=$("$BUILD/publish_release" --new-key "$TMP/release.key" | awk '/^public key / { print $3 }')
for n in $NS; do
    for spelling in File file; do
        src=$TMP/src-$n-$spelling
        mkdir -p "$src/d"
        for ((i = 1; i <= n; i++)); do
            printf -v name '%s%05d.dat' "$spelling" "$i"
            echo "file $i" > "$src/d/$name"
        done
        echo "the game" > "$src/corvanthe.exe"
    done
    "$BUILD/publish_release" --key "$TMP/release.key" --out "$TMP/www/$n-1" --game "$TMP/src-$n-File" \
        --version 1 >/dev/null
    "$BUILD/publish_release" --key "$TMP/release.key" --out "$TMP/www/$n-2" --game "$TMP/src-$n-file" \
        --version 2 >/dev/null
done

source "$(dirname "$0")/nginx_site.sh"
first=${NS%% *}
start_nginx "$TMP/www" "$first-1/news.txt" "$TMP/nginx"
port=$PORT

# v1 installed on a fresh image, kept as the starting point of every timed update.
for n in $NS; do
    image=$TMP/v1-$n.img
    truncate -s 512M "$image"
    "${mkfs[@]}" "$image" >/dev/null
    mount -t "$fstype" -o loop "$image" "$MNT"
    mkdir -p "$MNT/launcher"
    cp "$TMP/driver-0" "$MNT/launcher/updater_driver"
    "$MNT/launcher/updater_driver" --server "http://127.0.0.1:$port/$n-1/" --key "$PUB" \
        --no-self-update --steps check,update > "$TMP/install.out" ||
        { tail -3 "$TMP/install.out" >&2; exit 1; }
    rm "$MNT/launcher/updater_driver"
    umount "$MNT"
done

declare -A user wall
for n in $NS; do
    for ((run = 1; run <= RUNS; run++)); do
        for d in "${!DRIVERS[@]}"; do
            driver=${DRIVERS[$d]}
            cp --sparse=always "$TMP/v1-$n.img" "$TMP/run.img"
            mount -t "$fstype" -o loop "$TMP/run.img" "$MNT"
            cp "$TMP/driver-$d" "$MNT/launcher/updater_driver"
            /usr/bin/time -f "%e %U %S" -o "$TMP/time.txt" \
                "$MNT/launcher/updater_driver" --server "http://127.0.0.1:$port/$n-2/" --key "$PUB" \
                --no-self-update --steps update > "$TMP/update.out" || true
            read -r w u s < "$TMP/time.txt"
            user[$n,$d]+=" $u"
            wall[$n,$d]+=" $w"
            echo "N=$n $driver, run $run: $(tail -1 "$TMP/update.out" | sed 's/^driver: done //'), $w s wall, $u s user, $s s system"
            umount "$MNT"
        done
    done
done
rm -f "$TMP/run.img"

echo
echo "medians of $RUNS runs on $DISK (user s, wall s; ratio of user CPU to the first build's):"
for n in $NS; do
    base=$(median ${user[$n,0]})
    for d in "${!DRIVERS[@]}"; do
        u=$(median ${user[$n,$d]})
        echo "N=$n ${DRIVERS[$d]}: user $u, wall $(median ${wall[$n,$d]}), user ratio $(awk -v a="$u" -v b="$base" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    done
done
