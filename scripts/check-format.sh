#!/usr/bin/env bash
# Checks every C++ source and header against .clang-format, without changing
# any. Lists the files that differ and exits non-zero when there are any.
# To fix them: clang-format-14 -i <files>.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find platform socket codec pop3 app tools tests bench -name '*.cpp' -o -name '*.h' | sort)
fi

failures=0
for file in "${files[@]}"; do
  if ! clang-format-14 --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "$file: not formatted as .clang-format says"
    failures=$((failures + 1))
  fi
done
if ((failures > 0)); then
  echo "format: $failures file(s) differ; run clang-format-14 -i on them"
  exit 1
fi
echo "format: ${#files[@]} files ok"
