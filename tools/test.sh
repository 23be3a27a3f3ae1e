#!/usr/bin/env bash
# Builds (optimised) and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/setup.sh
numcore_require_packages "${NUMCORE_TEST_PACKAGES[@]}"
cmake --workflow --preset test
