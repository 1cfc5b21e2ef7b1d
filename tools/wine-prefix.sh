# Sourced by the Windows test scripts. init_wine_prefix LOADER makes the Wine
# prefix $WINEPREFIX (of $WINEARCH) and checks that it is whole: now and then
# wineboot stops half-way, leaving the registry without the system DLLs, and
# no program starts in such a prefix ("could not load kernel32.dll"). A
# prefix found so is removed and made again, up to three times.
wine_prefix_is_whole() {
  [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]
}

init_wine_prefix() {  # loader
  local attempt
  for attempt in 1 2 3; do
    "$1" wineboot --init >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wine_prefix_is_whole && return 0
    echo "=== the Wine prefix $WINEPREFIX is incomplete (attempt $attempt); making it again" >&2
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  done
  return 1
}
