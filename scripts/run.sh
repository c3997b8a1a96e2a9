#!/usr/bin/env bash
# Builds the default preset and starts a program: fisc (the setup tool) when
# it exists, otherwise Pondrake; or the program named as the first argument.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default >/dev/null
bin=build/default/bin
program="${1:-}"
if [[ -z "$program" ]]; then
  if [[ -x "$bin/fisc" ]]; then program=fisc; else program=Pondrake; fi
fi
shift || true
exec "$bin/$program" "$@"
