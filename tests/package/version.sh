#!/usr/bin/env bash
# --version of every tool: "TOOL VERSION (commit C)", the project's version and the commit the
# tree was built from (with -dirty when tracked files differed); outside a git checkout the
# commit given to the configure step, else "unknown".
#   version.sh SOURCE_ROOT PROJECT_VERSION TOOL_PATH...
set -euo pipefail
root=$1 version=$2
shift 2
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# In a git checkout: a commit of the tree's history (HEAD itself unless the build predates the
# last commit); else unknown.
in_git=false
git -C "$root" rev-parse HEAD >/dev/null 2>&1 && in_git=true
for tool in "$@"; do
    name=$(basename "$tool")
    line=$("$tool" --version) || fail "$name --version exited $?"
    if [[ "$line" =~ ^$name\ $version\ \(commit\ ([0-9a-f]{12}|unknown)(-dirty)?\)$ ]]; then
        commit=${BASH_REMATCH[1]}
        if $in_git; then
            git -C "$root" merge-base --is-ancestor "$commit" HEAD 2>/dev/null ||
                fail "$name --version names $commit, not a commit of this tree's history"
        else
            [ "$commit" = unknown ] || fail "$name --version names $commit outside git"
        fi
    else
        fail "$name --version printed '$line'"
    fi
done

# The fallback outside a git checkout: what the configure step was given, else "unknown".
scratch=$(mktemp -d "${TMPDIR:-/tmp}/rover-version.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tree"
GIT_CEILING_DIRECTORIES=$scratch cmake -DSOURCE="$scratch/tree" -DOUT="$scratch/a.h" -P "$root/cmake/version_commit.cmake"
grep -qx '#define ROVER_COMMIT "unknown"' "$scratch/a.h" || fail "outside git: $(cat "$scratch/a.h")"
GIT_CEILING_DIRECTORIES=$scratch cmake -DSOURCE="$scratch/tree" -DOUT="$scratch/b.h" -DCOMMIT=v0.1-archive \
    -P "$root/cmake/version_commit.cmake"
grep -qx '#define ROVER_COMMIT "v0.1-archive"' "$scratch/b.h" || fail "outside git, COMMIT given: $(cat "$scratch/b.h")"
[ "$status" -eq 0 ] && echo "rover-sim, rover-soak and rover-ground name version $version, commit ${commit:-}"
exit "$status"
