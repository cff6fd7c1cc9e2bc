#!/usr/bin/env bash
# The sources' format and the scripts' soundness: clang-format (the style of
# .clang-format) over every C++ file, changing nothing, and shellcheck over
# every shell script, warnings and errors failing the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/install-deps clang-format shellcheck

mapfile -t cppFiles < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run -Werror "${cppFiles[@]}"
echo "clang-format: ${#cppFiles[@]} files as .clang-format has them"

# Every tracked file that starts with a shell's #! line, and the sourced
# helpers, which have none.
mapfile -t scripts < <(git ls-files | while read -r file; do
    case $file in
        *.sh) echo "$file" ;;
        *) [ -f "$file" ] && head -n 1 "$file" | grep -qE '^#!.*\b(ba)?sh\b' && echo "$file" ;;
    esac
done)
shellcheck -S warning "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts, no warnings"
