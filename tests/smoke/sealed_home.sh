# Sourced by the smoke scripts: where the build is, a folder for the output, and a sealed home in it.

# smoke_home NAME [build dir] [output dir]: sets build, out and keep (set when the caller named the
# output folder, which is then kept), and points HOME, the XDG folders and TMPDIR into $out.
smoke_home() {
  build=$(cd "${2:-build/test}" && pwd)
  keep=${3:+yes}
  out=${3:-$(mktemp -d "/tmp/$1.XXXXXX")}
  mkdir -p "$out"
  export HOME=$out/home XDG_CACHE_HOME=$out/cache XDG_CONFIG_HOME=$out/config XDG_DATA_HOME=$out/data
  export XDG_RUNTIME_DIR=$out/run TMPDIR=$out
  mkdir -p "$HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# smoke_end PASSED: ends the script. A passing run removes a temporary folder of our own; a failing
# one names the folder.
smoke_end() {
  if [ "$1" = yes ]; then
    [ -n "$keep" ] || rm -rf "$out"
    exit 0
  fi
  echo "output in $out"
  exit 1
}
