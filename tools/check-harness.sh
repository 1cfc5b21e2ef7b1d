# The checks of the system-test scripts (tools/test-deb.sh,
# tools/test-installer.sh), sourced by them: each check prints one line, and
# check_summary ends the script with "N passed, M failed[, K skipped]".
# The exit code is what CTest reads: 0 when all passed, 1 on a failure, 77
# (skipped) when nothing could be checked on this machine.
check_passed=0 check_failed=0 check_skipped=0

check() {  # description, command...: passes when the command succeeds
  local what=$1
  shift
  if "$@"; then
    echo "[  OK  ] $what"
    check_passed=$((check_passed + 1))
  else
    echo "[ FAIL ] $what"
    check_failed=$((check_failed + 1))
  fi
}

check_skip() {  # description
  echo "[ SKIP ] $1"
  check_skipped=$((check_skipped + 1))
}

# Ends the whole script when this machine cannot run it at all.
skip_all() {  # script name, reason
  echo "$1: SKIPPED: $2"
  exit 77
}

check_summary() {
  if [ "$check_skipped" -gt 0 ]; then
    echo "$check_passed passed, $check_failed failed, $check_skipped skipped"
  else
    echo "$check_passed passed, $check_failed failed"
  fi
  [ "$check_failed" -eq 0 ] || exit 1
  exit 0
}
