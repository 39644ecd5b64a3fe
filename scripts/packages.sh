# Sourced by run-demo, run-tests and make-package: makes sure the Debian
# packages that the build and the tests need are installed. As root it
# installs what is missing; otherwise it prints the one line that installs
# them on a fresh minimal Debian (whose package lists are empty until
# `apt-get update`, and which may have no sudo) and stops.

# What goes in front of a command that must run as root, for a user who is
# not: "sudo " where sudo is installed, else nothing (the user becomes root
# some other way, su for one).
as_root_prefix() {
  if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
    echo "sudo "
  fi
}

ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]} ..."
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    local sudo
    sudo=$(as_root_prefix)
    echo "Some packages are missing. Install them as root with:"
    echo "  ${sudo}apt-get update && ${sudo}apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
}

# What configuring and building the programs alone needs (./run-demo's
# build, without tests and benchmarks).
PROGRAM_PACKAGES=(cmake ninja-build g++ libncurses-dev nlohmann-json3-dev libcli11-dev)
# What configuring and building every target needs.
BUILD_PACKAGES=("${PROGRAM_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev)
# What the tests need besides: the terminal emulator, a real FidoNet tosser,
# strace, which watches what programs an add or a delete starts, groff for
# the manual pages, and DOSBox with nasm, which run the batch files under DOS
# with a stand-in tosser assembled at test time.
TEST_PACKAGES=(python3 python3-pexpect python3-pyte crashmail strace groff-base dosbox nasm)
# The package of clang's libFuzzer and sanitizer runtimes: the one of the
# installed clang's major version, since each release ships its own; without
# a clang yet, the one that goes with the release's default clang.
clang_runtime_package() {
  local version
  if command -v clang >/dev/null 2>&1 &&
    version=$(clang --version 2>/dev/null) &&
    [[ $version =~ clang\ version\ ([0-9]+)\. ]]; then
    echo "libclang-rt-${BASH_REMATCH[1]}-dev"
  else
    echo "libclang-rt-dev"
  fi
}

# What the fuzz targets need: clang with its libFuzzer and sanitizer runtimes.
FUZZ_PACKAGES=(clang "$(clang_runtime_package)")
# What the Windows build and its tests need: the mingw-w64 cross compiler
# (its POSIX-threads flavour) and Wine to run them.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64)
# What ./make-package needs: the build of the programs alone, and CPack's
# DEB generator with dpkg-shlibdeps (dpkg-dev) and file.
PACKAGE_PACKAGES=("${PROGRAM_PACKAGES[@]}" dpkg-dev file)
