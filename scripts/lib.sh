# Shared set-up of scripts/test and scripts/run: installs the missing
# packages of package lists (scripts/deps, scripts/deps-test) and builds.
# Sourced, not run.

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# The packages of the lists (files of scripts/) that are not installed, one a
# line; those marked '?' in their list keep the mark.
missing_packages() {
  local root list pkg name
  root=$(repo_root)
  for list in "$@"; do
    while read -r pkg; do
      pkg=${pkg%%#*}
      pkg=$(echo "$pkg" | tr -d '[:space:]')
      [ -z "$pkg" ] && continue
      name=${pkg%\?}
      if ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed'; then
        echo "$pkg"
      fi
    done < "$root/scripts/$list"
  done
}

# Installs what the lists name and this system lacks.
install_deps() {
  local pkg needed="" optional=""
  while read -r pkg; do
    case $pkg in
      "") ;;
      *\?) optional="$optional ${pkg%\?}" ;;
      *) needed="$needed $pkg" ;;
    esac
  done <<< "$(missing_packages "$@")"
  [ -z "$needed$optional" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    [ -n "$optional" ] && echo "Not installed, where the archive has them:$optional" >&2
    [ -z "$needed" ] && return 0
    echo "Missing packages:$needed" >&2
    echo "Install them first:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends$needed" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ -n "$needed" ]; then
    echo "Installing:$needed"
    if ! apt-get install -y --no-install-recommends $needed; then
      apt-get update && apt-get install -y --no-install-recommends $needed
    fi
  fi
  for pkg in $optional; do
    apt-get install -y --no-install-recommends "$pkg" ||
      echo "$pkg is not in this system's archive: left out" >&2
  done
}

# Parallel build jobs: one per processor, fewer when the memory free now
# would not hold about 1 GiB for each.
job_count() {
  local cpus free_gib
  cpus=$(nproc)
  free_gib=$(awk '/^MemAvailable:/ { print int($2 / 1048576) }' /proc/meminfo 2>/dev/null)
  [ -n "$free_gib" ] && [ "$free_gib" -lt "$cpus" ] && cpus=$free_gib
  [ "$cpus" -lt 1 ] && cpus=1
  echo "$cpus"
}

# Configures a preset with its tests (their libraries must be there) and
# builds all of it.
build_preset() {
  local preset=$1
  cmake --preset "$preset" -DLECTORIA_TESTS=ON && cmake --build --preset "$preset" -j "$(job_count)"
}
