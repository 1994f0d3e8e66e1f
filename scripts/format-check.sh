#!/usr/bin/env bash
# Checks that every C++ source the project keeps is formatted as
# .clang-format says, with the clang-format of Debian 12 (version 14): other
# versions break some lines differently. Lists the files that are not, and
# fails; `clang-format-14 -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh format

mapfile -t files < <(git ls-files '*.cpp' '*.h')
unformatted=()
for f in "${files[@]}"; do
  clang-format-14 --dry-run -Werror "$f" > /dev/null 2>&1 || unformatted+=("$f")
done
if [[ ${#unformatted[@]} -gt 0 ]]; then
  echo "format-check: not formatted as .clang-format says (clang-format-14 -i FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
