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
# Whatever the test started is gone before the lock is released, however the
# test ends: on its own, past its time, or by a signal to this script (an
# interrupted ctest). A vexa left running would fail the next test to start
# one, in either checkout.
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
# Seconds that what is left of a test has to end after SIGTERM, before SIGKILL.
grace=10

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

# Every process of the test carries this in its environment, which finds one
# that left the test's process group, as a vexa that vexa-bridge launches or
# an application a test starts detached does. A wrapper run inside a test
# adds its own, so the outer one still finds what the inner one runs.
run="vexa-port-test-$$-$SRANDOM"
mark="VEXA_PORT_TEST=${VEXA_PORT_TEST:+$VEXA_PORT_TEST,}$run"
group=

# The test's processes that still run: its process group and whatever carries
# its mark. A zombie holds no port.
running() {
  local stat line pgrp
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    line=${line##*) }
    pgrp=${line#* * }
    if [ "${line:0:1}" != Z ] && [ "${pgrp%% *}" = "$group" ]; then echo "${stat//[^0-9]/}"; fi
  done
  grep -lzF "$run" /proc/[0-9]*/environ 2>/dev/null | tr -dc '0-9\n'
}

# Signals what is left of the test until none of it runs; fails if some still
# does at the deadline (in SECONDS).
end_by() {
  local left
  while mapfile -t left < <(running | sort -un); ((${#left[@]})); do
    if ((SECONDS >= $2)); then return 1; fi
    kill -s "$1" -- ${group:+"-$group"} "${left[@]}" 2>/dev/null
    sleep 0.5
  done
}

# SIGTERM to what is left of the test, SIGKILL to what outlives the grace
# period (vexa ends its Chromium first), and a return once none of it runs,
# or a minute later for a process that cannot even be killed.
end_what_is_left() {
  end_by TERM $((SECONDS + grace)) && return
  echo "hold_vexa_port: killing what outlived SIGTERM by ${grace} s:" "$(running | sort -un | xargs)" >&2
  end_by KILL $((SECONDS + 60)) && return
  echo "hold_vexa_port: still running after SIGKILL:" "$(running | sort -un | xargs)" >&2
}

# A signal to this script (an interrupted ctest, say) ends the test's process
# group through timeout, and the script once the test is gone. SIGTERM, as the
# SIGINT that a command started in the background ignores may come before
# timeout handles it. The script may outlive its reader: a closed output must
# not end it.
interrupted() {
  trap '' PIPE INT TERM HUP
  if [ -n "$group" ]; then
    kill -s TERM "$group" 2>/dev/null
    wait "$group" 2>/dev/null
  fi
  end_what_is_left
  echo "hold_vexa_port: ended by SIG$1" >&2
  exit $((128 + $(kill -l "$1")))
}
trap 'interrupted INT' INT
trap 'interrupted TERM' TERM
trap 'interrupted HUP' HUP

# The command runs in a process group of its own, which timeout signals whole
# at the time limit, and kills whole (timeout too: 137) when the command
# outlives SIGTERM by the grace period; neither the command nor what it leaves
# behind holds the lock.
began=$SECONDS
env "$mark" timeout --kill-after="$grace" "$seconds" "$@" 9>&- &
group=$!
wait "$group" 2>/dev/null
status=$?
trap '' PIPE INT TERM HUP
if ((status == 124 || status == 137 && SECONDS - began >= seconds)); then
  echo "hold_vexa_port: timed out after ${seconds} s" >&2
fi
end_what_is_left
exit "$status"
