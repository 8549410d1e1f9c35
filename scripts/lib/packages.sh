# Installs missing Debian packages for the scripts. Source this file, then:
#   ensure_packages WHO PACKAGE...
# installs those of PACKAGE... that are not installed yet (PACKAGE may carry
# an architecture, as in libfmt-dev:arm64). As root it installs them with apt;
# otherwise it names them and fails. WHO prefixes the message.

# Whether the Debian package $1 is installed.
package_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

ensure_packages() {
  local who=$1
  shift
  local missing=() p
  for p in "$@"; do
    package_installed "$p" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "$who: missing packages (run as root to install): ${missing[*]}" >&2
    return 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
