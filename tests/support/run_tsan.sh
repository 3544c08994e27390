#!/bin/sh
# Runs a ThreadSanitizer test program with its arguments. The sanitizer runtime of g++ 12 refuses
# to start when the kernel randomises mappings with more bits than it knows ("unexpected memory
# mapping"); the run is then repeated with address randomisation off. Where even that is refused
# (some container profiles forbid it), the test is reported as skipped (77), never as passed.
log=$(mktemp) || exit 1
trap 'rm -f "$log"' EXIT
"$@" >"$log" 2>&1
status=$?
if [ "$status" -ne 0 ] && grep -q "unexpected memory mapping" "$log"; then
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    setarch "$(uname -m)" -R "$@"
    exit $?
  fi
  cat "$log"
  echo "ThreadSanitizer cannot start on this kernel: skipped"
  exit 77
fi
cat "$log"
exit "$status"
