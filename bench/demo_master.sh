# Sourced by the benchmarks. demo_master CLI CACHE PRODUCTS prints the folder of a demo database of
# PRODUCTS products under CACHE, made once and kept; every run works on a fresh copy of it.
demo_master() {
  local master="$2/demo-$3"
  if [ ! -f "$master/.complete" ]; then
    rm -rf "$master"
    "$1" demo "$master" --products "$3" --ibpt-lines 0 >/dev/null
    touch "$master/.complete"
  fi
  printf '%s\n' "$master"
}
