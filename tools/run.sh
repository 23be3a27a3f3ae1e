#!/usr/bin/env bash
# Builds (optimised) and runs flexgreen, wtcheck and flex on
# examples/flex/small.toml: tables, out/flex.h5 and the pictures land in out/.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
numcore_require_packages "${NUMCORE_RUN_PACKAGES[@]}"
cmake --workflow --preset run
