#!/bin/bash -eu
# The fuzz targets built as continuous-fuzzing services build a project (OSS-Fuzz,
# ClusterFuzzLite): with the service's $CC, $CXX, $CFLAGS and $CXXFLAGS (its sanitizer and
# coverage flags), linked with its $LIB_FUZZING_ENGINE, into $OUT:
#   $OUT/fuzz_NAME                    one program per tests/fuzz/fuzz_NAME.cpp
#   $OUT/fuzz_NAME_seed_corpus.zip    its seeds (tests/fuzz/corpus/NAME)
#   $OUT/rover-firmware/*.so          the firmware modules the targets load, found beside them
# The service's image needs the Debian packages of scripts/common.sh (ROVER_PACKAGES). By hand,
# the way a service calls it:
#   CC=clang CXX=clang++ CFLAGS="-fsanitize=address,fuzzer-no-link" CXXFLAGS="$CFLAGS" \
#   LIB_FUZZING_ENGINE=-fsanitize=fuzzer OUT="$PWD/fuzz-out" tests/fuzz/build.sh
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WORK:-$OUT/.rover-work}/rover-build
mkdir -p "$OUT" "$build"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
    -DROVER_FUZZ=ON -DROVER_LIB_FUZZING_ENGINE="$LIB_FUZZING_ENGINE" -DROVER_CROSS=OFF \
    -DROVER_INSTALL_BIN=. -DROVER_INSTALL_FIRMWARE=rover-firmware
targets=()
for source in "$root"/tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("$name")
done
cmake --build "$build" --target "${targets[@]}" firmware_host

mkdir -p "$OUT/rover-firmware"
cp "$build"/firmware-host/*.so "$OUT/rover-firmware/"
for name in "${targets[@]}"; do
    cp "$build/tests/fuzz/$name" "$OUT/"
    corpus=$root/tests/fuzz/corpus/${name#fuzz_}
    if [ -d "$corpus" ]; then
        rm -f "$OUT/${name}_seed_corpus.zip"
        (cd "$corpus" && cmake -E tar cf "$OUT/${name}_seed_corpus.zip" --format=zip -- *)
    fi
done
echo "fuzz targets in $OUT: ${targets[*]}"
