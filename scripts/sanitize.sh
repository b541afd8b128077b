# Settings of the sanitizer builds (scripts/test --sanitize, scripts/fuzz), sourced after
# common.sh.

# Builds in directory $1 configured with the remaining arguments, and sets the runtime
# options: every report is fatal and says where.
rover_sanitize_setup() {
    ROVER_BUILD=$1
    shift
    ROVER_CMAKE_ARGS+=("$@")
    # The sanitizer and libFuzzer runtimes: clang's compiler-rt.
    ROVER_PACKAGES+=(libclang-rt-dev)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:check_initialization_order=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
}
