# Debian packages the build, the tests and the demo need on a fresh Debian
# 12 machine; their dependencies bring the rest (the sanitizer runtimes,
# Python's standard library, pyte's wcwidth). cpack's Debian package takes
# its dependencies from dpkg-shlibdeps (dpkg-dev), which it runs on the
# files file(1) says are programs; the manual page is checked with groff.
WW_PACKAGES=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
  libbenchmark-dev libtelnet-dev python3 python3-pyte dpkg-dev file groff-base)

ensure_packages() {
  local missing=()
  for p in "${WW_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
      if ! command -v sudo >/dev/null; then
        echo "missing Debian packages: ${missing[*]}; run this as root or install them first" >&2
        return 1
      fi
      sudo=sudo
    fi
    $sudo apt-get update
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}"
  fi
}
