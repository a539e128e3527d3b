# Sourced by the scripts: installs the Debian packages of scripts/packages
# (or of the list file given) that are missing, when running as root.
# Elsewhere it only names them.
ensure_packages() {
  local list missing=() pkg file=${1:-"$(dirname "${BASH_SOURCE[0]}")/packages"}
  list=$(grep -v -E '^\s*(#|$)' "$file")
  for pkg in $list; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (install them, or run as root): ${missing[*]}" >&2
    return 0
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q || { sleep 5; apt-get update -q; }
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}
