#!/bin/bash
# Formats the tracked C++ files with the repository's .clang-format.
#   scripts/format.sh                     rewrite them in place
#   scripts/format.sh --check             change nothing; name each file that would change, exit 1 if any
#   scripts/format.sh [--check] FILE...   the same for these files only
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
if [[ ${1:-} == --check ]]; then
    check=1
    shift
fi

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
    echo "format.sh: $clang_format is not installed (scripts/setup.sh installs it)" >&2
    exit 2
fi

if (($#)); then
    files=("$@")
else
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp')
fi
for f in "${files[@]}"; do
    [[ -f $f ]] || { echo "format.sh: no file $f" >&2; exit 2; }
done

if ((check == 0)); then
    printf '%s\0' "${files[@]}" | xargs -0 -r -n 16 -P "$(nproc)" "$clang_format" -i --style=file
    exit 0
fi

# Each file is checked on its own, so that the names of those that would change come out whole.
unformatted=$(printf '%s\0' "${files[@]}" |
    xargs -0 -r -P "$(nproc)" -I{} sh -c '"$0" --style=file --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' \
        "$clang_format" {} | sort)
if [[ -n $unformatted ]]; then
    echo "$unformatted"
    echo "format.sh: $(wc -l <<<"$unformatted") file(s) above would change; scripts/format.sh formats them" >&2
    exit 1
fi
