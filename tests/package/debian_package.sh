#!/usr/bin/env bash
# cpack builds the Debian package from the build folder; its file list (printed) holds the
# tools, the firmware, the images, the examples and the man pages under /usr, and it depends on
# the libraries the programs link (libunicorn2 for the emulator, where it is built).
#   debian_package.sh BUILD_DIR emulator=1|0
set -euo pipefail
build=$1 emulator=${2:-emulator=1}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rover-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

(cd "$build" && cpack -G DEB -B "$scratch" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; exit 1; }
debs=("$scratch"/*.deb)
[ -f "${debs[0]}" ] || { echo "FAIL: no .deb in $scratch" >&2; exit 1; }
deb=${debs[0]}
echo "== $(basename "$deb")"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb" | awk '{print $6}' | tee "$scratch/files.txt"
for f in ./usr/bin/rover-sim ./usr/bin/rover-soak ./usr/bin/rover-ground \
         ./usr/lib/rover/firmware/rover_firmware-production.so ./usr/lib/rover/firmware/rover_firmware_two-debug.so \
         ./usr/share/rover/images/rover_firmware-production.elf ./usr/share/rover/images/rover_firmware_two-production.hex \
         ./usr/share/rover/examples/first_drive.txt ./usr/share/man/man1/rover-sim.1; do
    grep -qx -- "$f" "$scratch/files.txt" || fail "$f is not in the package"
done
[ "$(grep -c '^\./usr/share/rover/images/.*\.\(elf\|hex\)$' "$scratch/files.txt")" -eq 8 ] || fail "not the four images as ELF and HEX"
# The emulator is the project's own core: the programs link no emulator library.
dpkg-deb -f "$deb" Depends | grep -q libunicorn && fail "the package depends on libunicorn"
dpkg-deb -f "$deb" Depends | grep -q libstdc++6 || fail "the package does not depend on the C++ runtime"
exit "$status"
