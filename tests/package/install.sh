#!/usr/bin/env bash
# cmake --install into a temporary prefix: the tools, the firmware modules, the images, the
# examples and the man pages in their places; the tree moved elsewhere, its rover-sim runs an
# example on both engines (the host alone where the emulator is not built) as the build tree's
# does, with the firmware installed beside it.
#   install.sh BUILD_DIR BUILD_TREE_ROVER_SIM emulator=1|0
set -euo pipefail
build=$1 built_sim=$2
engines="host emu"
[ "${3:-emulator=1}" = emulator=1 ] || engines=host
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rover-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" || { cat "$scratch/install.log" >&2; exit 1; }
for f in bin/rover-sim bin/rover-soak bin/rover-ground share/man/man1/rover-sim.1 share/man/man1/rover-soak.1 \
         share/man/man1/rover-ground.1 share/rover/examples/first_drive.txt; do
    [ -f "$scratch/prefix/$f" ] || fail "$f not installed"
done
for b in rover_firmware-production rover_firmware-debug rover_firmware_two-production rover_firmware_two-debug; do
    for f in "lib/rover/firmware/$b.so" "share/rover/images/$b.elf" "share/rover/images/$b.hex"; do
        [ -f "$scratch/prefix/$f" ] || fail "$f not installed"
    done
done
grep -q -F '\-\-json' "$scratch/prefix/share/man/man1/rover-sim.1" || fail "rover-sim.1 does not list --json"

# The installed tree, moved: it finds its own firmware relative to bin/.
mv "$scratch/prefix" "$scratch/moved"
sim=$scratch/moved/bin/rover-sim
example=$scratch/moved/share/rover/examples/first_drive.txt
for engine in $engines; do
    "$sim" --engine "$engine" --scenario "$example" >"$scratch/installed.txt" 2>"$scratch/err.txt" ||
        fail "installed rover-sim --engine $engine: $(cat "$scratch/err.txt")"
    "$built_sim" --engine "$engine" --scenario "$example" >"$scratch/built.txt"
    grep -q "motors   forward" "$scratch/installed.txt" || fail "--engine $engine: the example's drive is not in the timeline"
    cmp -s <(tail -n +2 "$scratch/installed.txt") <(tail -n +2 "$scratch/built.txt") ||
        fail "--engine $engine: the installed rover-sim's timeline differs from the build tree's"
done
# Without its installed module, the installed rover-sim names the installed path (it does not
# fall back to the build tree).
rm "$scratch/moved/lib/rover/firmware/rover_firmware_two-production.so"
if "$sim" --firmware rover_firmware_two --for 1s >/dev/null 2>"$scratch/err.txt"; then
    fail "ran without its installed module"
fi
grep -q "$scratch/moved/lib/rover/firmware/rover_firmware_two-production.so" "$scratch/err.txt" ||
    fail "the error does not name the installed module: $(cat "$scratch/err.txt")"
[ "$status" -eq 0 ] && echo "installed, moved, and the installed rover-sim ran first_drive.txt on: $engines"
exit "$status"
