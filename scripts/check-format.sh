#!/usr/bin/env bash
# Checks that the sources are formatted: C++ with clang-format (.clang-format), the interface with
# prettier (web/.prettierrc.json, the version pinned in web/package-lock.json), and lints the
# interface with eslint (web/eslint.config.js). Lists what differs and exits 1 then. `--fix`
# formats instead; `--tidy` also runs clang-tidy (.clang-tidy) over the back end, on
# build/compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
tidy=0
for arg in "$@"; do
  case "$arg" in
    --fix) fix=1 ;;
    --tidy) tidy=1 ;;
    *) echo "usage: $0 [--fix] [--tidy]" >&2; exit 2 ;;
  esac
done

status=0
mapfile -t cpp < <(git ls-files '*.cpp' '*.h' ':!:build*/**' ':!:web/**')
if [[ $fix == 1 ]]; then
  clang-format -i "${cpp[@]}"
else
  clang-format --dry-run --Werror "${cpp[@]}" || status=1
fi

# The pinned Node.js when the system's is too old for the toolchain (as the web build does).
node_bin=$(ls -d tools/node/node_modules/node-linux-*/bin 2>/dev/null | head -n 1 || true)
if [[ -n "$node_bin" ]] && ! node tools/node/fits.cjs >/dev/null 2>&1; then
  export PATH="$PWD/$node_bin:$PATH"
fi
if [[ ! -x web/node_modules/.bin/prettier ]]; then
  echo "web/node_modules has no prettier: run scripts/deps.sh or npm ci in web/" >&2
  exit 2
fi
if [[ $fix == 1 ]]; then
  (cd web && ./node_modules/.bin/prettier --write --log-level warn .)
else
  (cd web && ./node_modules/.bin/prettier --check --log-level warn .) || status=1
fi

# The interface's lint (web/eslint.config.js): TypeScript's and Solid's rules, no warning let by.
if [[ $fix == 0 ]]; then
  (cd web && ./node_modules/.bin/eslint --max-warnings 0 src) || status=1
fi

if [[ $tidy == 1 ]]; then
  if [[ ! -f build/compile_commands.json ]]; then
    echo "no build/compile_commands.json: configure build/ first (scripts/test.sh)" >&2
    exit 2
  fi
  run-clang-tidy -p build -quiet "$PWD/src/" || status=1
fi

if [[ $status != 0 && $fix == 0 ]]; then
  echo "formatting or lint findings: scripts/check-format.sh --fix formats the tree; lint findings are fixed by hand" >&2
fi
exit $status
