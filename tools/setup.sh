# Sourced by tools/run.sh and tools/test.sh: installs the Debian packages they
# need when run as root (one apt-get update, only what is missing), or stops at
# once with the install line to run as root.
#
#   numcore_require_packages PACKAGE...
numcore_require_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "setup: not a Debian system (no dpkg-query); make sure these are installed: $*" >&2
    return 0
  fi
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing Debian packages: ${missing[*]}" >&2
    echo "setup: install them as root, then run this again:" >&2
    echo "apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# What the programs and their pictures need.
NUMCORE_RUN_PACKAGES=(libtoml11-dev libcli11-dev libhdf5-dev python3-matplotlib python3-h5py python3-numpy)
# What the test suites (GoogleTest; Eigen as an oracle; the clang workflow; the
# Python module, built with pybind11 and tested with pytest; the documentation
# site, built with Sphinx from Markdown and the docstrings) and the benchmarks'
# compile check need besides.
NUMCORE_TEST_PACKAGES=("${NUMCORE_RUN_PACKAGES[@]}" libgtest-dev libeigen3-dev clang libomp-dev
                       libfftw3-dev libbenchmark-dev pkg-config pybind11-dev python3-dev python3-pytest
                       python3-sphinx python3-numpydoc python3-myst-parser)
