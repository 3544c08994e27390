#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing,
# so that a machine with everything present gets through in a moment without touching apt.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libpcre2-dev libssl-dev libglib2.0-dev
  python3 shellcheck openssl gettext tmux
  libdeflate-dev time
  libgtk-3-dev libwebkit2gtk-4.1-dev libnotify-dev libcanberra-dev
  libcairo2-dev libpango1.0-dev libgdk-pixbuf-2.0-dev zlib1g-dev libpng-dev
  xvfb xauth x11-apps imagemagick dbus dbus-x11 python3-dbusmock libnotify-bin at-spi2-core
  fonts-liberation2 fonts-dejavu-core chromium
  desktop-file-utils libnautilus-extension-dev libglib2.0-bin util-linux pngcheck
  libblkid-dev e2fsprogs
  pandoc unrtf xdotool
  appstream lintian file shared-mime-info man-db gtk-update-icon-cache
  # What a desktop has and WebKitGTK recommends: software OpenGL for the web view under Xvfb,
  # GSettings with its schemas and dconf (the theme), icons and SVG pictures for GTK.
  libgl1-mesa-dri dconf-gsettings-backend gsettings-desktop-schemas adwaita-icon-theme
  hicolor-icon-theme librsvg2-common xdg-dbus-proxy
  # A window manager for the installer dialogs' frame test.
  openbox x11-utils
)
# Node.js and npm (the page's build, the MCP SDK tests) may come from another packaging that
# ships both in one package: a working command is enough. npm also fetches a newer Node.js where
# the machine's is too old (scripts/node.sh).
declare -A commandPackages=([node]=nodejs [npm]=npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
for command in "${!commandPackages[@]}"; do
  command -v "$command" >/dev/null 2>&1 || missing+=("${commandPackages[$command]}")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's tools need a newer Node.js than Debian 12 ships.
"$(dirname "$0")/node.sh"
