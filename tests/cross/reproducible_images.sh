#!/usr/bin/env bash
# The firmware images are the same bytes whatever folder the tree and its build are in: two
# copies of the tree, at paths of different lengths, each build the images (one in the tree,
# one in a build folder elsewhere); their ELF and HEX files must equal each other and those of
# the build under test, and no image may name a folder of the machine that built it.
#   reproducible_images.sh SOURCE_ROOT IMAGES_DIR GENERATOR
set -euo pipefail
root=$1 images=$2 generator=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rover-repro.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

copy_tree() {  # what the cross build reads
    mkdir -p "$1/platform"
    cp -r "$root/cmake" "$root/firmware" "$root/clockdelay" "$1/"
    cp -r "$root/platform/pic32mx" "$root/platform/include" "$root/platform/libc" "$1/platform/"
}
build_images() {  # tree, build folder
    mkdir -p "$2"
    cmake -S "$1/platform/pic32mx" -B "$2" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$1/cmake/pic32mx-clang.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROVER_IMAGES_DIR="$2/images" >"$2.log" 2>&1 &&
        cmake --build "$2" >>"$2.log" 2>&1 || { cat "$2.log" >&2; return 1; }
}

a=$scratch/a/rover
b=$scratch/a-much-longer-folder-name/clone/rover
copy_tree "$a"
copy_tree "$b"
build_images "$a" "$a/build" &
first=$!
build_images "$b" "$scratch/elsewhere/out"
wait "$first"

status=0
count=0
for image in "$a"/build/images/*.elf "$a"/build/images/*.hex; do
    name=$(basename "$image")
    for other in "$scratch/elsewhere/out/images/$name" "$images/$name"; do
        if ! cmp -s "$image" "$other"; then
            echo "FAIL: $name differs from $other" >&2
            status=1
        fi
    done
    if grep -a -q -e "$scratch" -e "$root" "$image"; then
        echo "FAIL: $name names the folder it was built in" >&2
        status=1
    fi
    count=$((count + 1))
done
if [ "$count" -ne 8 ]; then
    echo "FAIL: expected the four images as ELF and HEX, found $count files" >&2
    status=1
fi
[ "$status" -eq 0 ] && echo "the four images, ELF and HEX, are the same bytes from three folders"
exit "$status"
