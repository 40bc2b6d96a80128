# Debian packages the build, the tests and the demo need.
WW_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev libtelnet-dev python3 python3-pyte)

ensure_packages() {
  local missing=()
  for p in "${WW_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
}
