# Shared steps of the project's commands: install what is missing from the distribution's
# packages, then configure and build. Sourced by scripts/run, scripts/test and .ci/run.

ROVER_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# A script's --help: its header comment (the lines after the #! line up to the first line that
# is not a comment), without the "# ". Exits 0 when the first argument asks for it, before
# anything is installed or built.
rover_script_help() {
    local script=$1
    shift
    case "${1:-}" in
    -h | --help) ;;
    *) return 0 ;;
    esac
    sed -n '2,/^[^#]/{/^#/!d;s/^# \{0,1\}//;p}' "$script"
    exit 0
}

# A refused argument: one line naming it and pointing at --help; exit status 2.
rover_usage_error() {
    local script=$1
    shift
    echo "${script##*/}: $* (see scripts/${script##*/} --help)" >&2
    exit 2
}
ROVER_BUILD=${ROVER_BUILD:-$ROVER_ROOT/build}

# Debian packages the host build, the tests, the cross build, the emulator and its debugger
# (gdb-multiarch, which the debugging tests drive), the trace decoders (sigrok-cli), rover-sim's
# JSON Lines (nlohmann-json3-dev), git (the commit --version names), the man pages (help2man)
# the Debian package (dpkg-dev: cpack's dpkg-shlibdeps) and the tests of rover-sim --plot (librsvg2-bin
# renders the picture, libpng-dev reads it back) need.
ROVER_PACKAGES=(cmake ninja-build clang lld llvm g++ libgtest-dev libgmock-dev libbenchmark-dev libunicorn-dev
    sigrok-cli gdb-multiarch nlohmann-json3-dev git help2man dpkg-dev
    librsvg2-bin libpng-dev)

rover_ensure_packages() {
    local missing=()
    local p
    for p in "${ROVER_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "installing: ${missing[*]}" >&2
        apt-get update -qq >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
    else
        echo "missing packages; run as root:" >&2
        echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
        return 1
    fi
}

# Extra configure arguments of a build directory (an array; scripts/test --sanitize sets them).
ROVER_CMAKE_ARGS=(${ROVER_CMAKE_ARGS[@]+"${ROVER_CMAKE_ARGS[@]}"})

# The host compilers and build type of a new build directory: clang, RelWithDebInfo unless the
# environment names others (CI builds a g++ Release tree too: ROVER_CC=gcc ROVER_CXX=g++
# ROVER_BUILD_TYPE=Release). Warnings are errors in every build the scripts make.
ROVER_CC=${ROVER_CC:-clang}
ROVER_CXX=${ROVER_CXX:-clang++}
ROVER_BUILD_TYPE=${ROVER_BUILD_TYPE:-RelWithDebInfo}

rover_build() {
    if [ ! -f "$ROVER_BUILD/build.ninja" ]; then
        cmake -S "$ROVER_ROOT" -B "$ROVER_BUILD" -G Ninja -DCMAKE_BUILD_TYPE="$ROVER_BUILD_TYPE" -DROVER_WERROR=ON \
            -DCMAKE_C_COMPILER="$ROVER_CC" -DCMAKE_CXX_COMPILER="$ROVER_CXX" \
            ${ROVER_CMAKE_ARGS[@]+"${ROVER_CMAKE_ARGS[@]}"} >&2 || return 1
    fi
    cmake --build "$ROVER_BUILD" "$@" >&2
}
