#!/usr/bin/env bash
# hold_vexa_port.sh <seconds> <command...>
# Runs a test that starts vexa, which listens on the fixed port 19820, while
# it holds the machine-wide lock /tmp/vexa-19820.lock, so that the tests of
# two checkouts never hold the port at once. The command gets <seconds> from
# the moment the lock is held, however long the wait for it was.
#
# Waiters queue on a second lock first, and only the one at its head waits on
# the port's lock: the test of another checkout that is already waiting takes
# the port next, before a newer test of the checkout that just released it.
#
# A ctest run under `flock /tmp/vexa-19820.lock` passes the held lock down to
# its tests, which then run at once; VEXA_PORT_LOCK_HELD=1 says the lock is
# held some other way. VEXA_PORT_LOCK names another lock file (for the
# script's own test).
set -u
seconds=$1
shift
lock=${VEXA_PORT_LOCK:-/tmp/vexa-19820.lock}
queue=$lock.queue

# Opens the file on the descriptor, creating it if need be; another user's
# file in /tmp opens for reading only, which flock needs no more than.
open_lock() {
  eval "exec $1>>\"\$2\"" 2>/dev/null || eval "exec $1<\"\$2\""
}

inherited() {
  local fd
  for fd in /proc/$$/fd/*; do
    if [ "$fd" -ef "$lock" ]; then return 0; fi
  done
  return 1
}

if [ "${VEXA_PORT_LOCK_HELD:-}" != 1 ] && ! inherited; then
  started=$SECONDS
  open_lock 8 "$queue" && flock 8 || exit 1
  open_lock 9 "$lock" && flock 9 || exit 1
  exec 8>&-
  waited=$((SECONDS - started))
  if ((waited > 0)); then echo "hold_vexa_port: waited ${waited} s for $lock" >&2; fi
fi

# Neither the command nor what it leaves behind holds the lock. It stays in
# ctest's process group, so that an interrupted ctest ends it.
timeout --foreground --kill-after=10 "$seconds" "$@" 9>&-
status=$?
if ((status == 124)); then echo "hold_vexa_port: timed out after ${seconds} s" >&2; fi
exit "$status"
