# Shared by scripts/run and scripts/test: install what is missing, build a preset.
# shellcheck shell=bash

QV70_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the build, the tests and the simulated setup need.
QV70_PACKAGES=(
    g++ cmake ninja-build ccache pkg-config
    libusb-1.0-0-dev umockdev libumockdev-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    qt6-base-dev libcli11-dev nlohmann-json3-dev
    sox libsndfile1-dev espeak-ng
    dosfstools mtools
    clang libclang-rt-14-dev
    xvfb xauth fonts-dejavu-core
    qt6-multimedia-dev pulseaudio pulseaudio-utils
)

qv70_sudo() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs only the packages that are not there yet; silent when none are missing.
qv70_install_deps() {
    local missing=() p
    for p in "${QV70_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    qv70_sudo apt-get update -qq
    qv70_sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Compiler cache shared by every checkout: paths are hashed relative to the
# checkout, so a fresh clone reuses what an earlier one compiled.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/qv70-ccache}
export CCACHE_BASEDIR=$QV70_ROOT
export CCACHE_NOHASHDIR=true

# qv70_build PRESET [TARGET...]: configure once, then build.
qv70_build() {
    local preset=$1
    shift
    cd "$QV70_ROOT" || return 1
    if [ ! -f "build/$preset/build.ninja" ]; then
        cmake --preset "$preset" >/dev/null || return 1
    fi
    if [ $# -gt 0 ]; then
        cmake --build --preset "$preset" --target "$@" -- --quiet
    else
        cmake --build --preset "$preset" -- --quiet
    fi
}

# Configures with CMake's default generator (Unix Makefiles) and builds the
# programs without the GUI plus the driver module's libFuzzer copy: rules that
# only Ninja happens to satisfy (an output folder nobody makes) fail here.
qv70_build_default_generator() {
    local dir=$QV70_ROOT/build/default-generator
    cd "$QV70_ROOT" || return 1
    if [ ! -f "$dir/Makefile" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DQV70_GUI=OFF >/dev/null || return 1
    fi
    cmake --build "$dir" -j "$(nproc)" --target qv70 qv70dev QV70_USB fuzz_qv70_usb -- --quiet
}
