#!/usr/bin/env bash
# Installs every build and test dependency of the project from Debian packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git clang-format
  clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-window qml6-module-qtquick-templates qml6-module-qtqml-workerscript
  qml6-module-qt-labs-platform qml6-module-qtquick-dialogs qml6-module-qttest
  qt6-qpa-plugins libqt6opengl6-dev libgl-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-date-time-dev
  libboost-locale-dev libboost-chrono-dev libboost-system-dev
  libspdlog-dev libfmt-dev nlohmann-json3-dev zlib1g-dev libssl-dev libutf8proc-dev
  libfreetype-dev libpng-dev libjpeg-dev liblcms2-dev libacl1-dev libpixman-1-dev python3-pil
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xdotool libxcb1-dev fonts-dejavu-core fonts-noto-color-emoji fonts-symbola fonts-hosny-amiri
  jackd2 libjack-jackd2-dev
  libsystemd-dev policykit-1
  libusb-1.0-0-dev umockdev libumockdev-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to allow real-time priority for its users; answer no
# beforehand so the installation never waits for a question (the tests run
# their JACK servers without real-time scheduling).
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
