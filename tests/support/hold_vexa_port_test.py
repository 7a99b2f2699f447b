#!/usr/bin/python3
"""The port lock's wrapper on a lock file of its own:

  hold_vexa_port_test.py <hold_vexa_port.sh>

Each case prints "ok <case>" or "FAILED <case>: <why>"; the exit status is
the number of failed cases."""
import fcntl
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WRAPPER = sys.argv[1]


class Lock:
    """A holder of a lock file, as another checkout's test would be."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o600)

    def take(self):
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def held_by_other(self):
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return True
        fcntl.flock(self.fd, fcntl.LOCK_UN)
        return False

    def release(self):
        fcntl.flock(self.fd, fcntl.LOCK_UN)

    def close(self):
        os.close(self.fd)


def wait_until(condition, what, seconds=30):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {seconds} s")
        time.sleep(0.02)


def wrapped(folder, seconds, command, env=None, **options):
    environment = dict(os.environ, VEXA_PORT_LOCK=str(folder / "port.lock"))
    environment.pop("VEXA_PORT_LOCK_HELD", None)
    environment.update(env or {})
    return subprocess.Popen([WRAPPER, str(seconds), *command], env=environment, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, **options)


def ended(process, seconds=60):
    out, err = process.communicate(timeout=seconds)
    return process.returncode, out, err


def expect(condition, why):
    if not condition:
        raise AssertionError(why)


def waits_for_a_holder_and_then_has_its_whole_time(folder):
    holder, queue = Lock(folder / "port.lock"), Lock(folder / "port.lock.queue")
    holder.take()
    # Two seconds of a two-second allowance, after a wait of two seconds.
    process = wrapped(folder, 2, ["sh", "-c", "sleep 1.5; echo ran"])
    wait_until(queue.held_by_other, "waiter at the head of the queue")
    time.sleep(2)
    expect(process.poll() is None, "ran while another held the lock")
    holder.release()
    status, out, err = ended(process)
    expect((status, out) == (0, "ran\n"), f"status {status}, out {out!r}, err {err!r}")
    expect("waited" in err, f"no word of the wait: {err!r}")


def runs_at_once_under_a_lock_its_ctest_inherited(folder):
    holder = Lock(folder / "port.lock")
    holder.take()
    process = wrapped(folder, 10, ["echo", "ran"], pass_fds=(holder.fd,))
    status, out, err = ended(process, 10)
    expect((status, out) == (0, "ran\n"), f"status {status}, out {out!r}, err {err!r}")


def runs_at_once_when_told_the_lock_is_held(folder):
    holder = Lock(folder / "port.lock")
    holder.take()
    process = wrapped(folder, 10, ["echo", "ran"], env={"VEXA_PORT_LOCK_HELD": "1"})
    status, out, err = ended(process, 10)
    expect((status, out) == (0, "ran\n"), f"status {status}, out {out!r}, err {err!r}")


def a_command_past_its_time_is_ended(folder):
    status, out, err = ended(wrapped(folder, 1, ["sleep", "30"]), 20)
    expect(status == 124, f"status {status}")
    expect("timed out after 1 s" in err, f"err {err!r}")


def what_the_command_leaves_behind_does_not_hold_the_lock(folder):
    process = wrapped(folder, 10, ["sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $!"])
    status, out, err = ended(process)
    left = int(out)
    try:
        expect(status == 0, f"status {status}, err {err!r}")
        expect(not Lock(folder / "port.lock").held_by_other(), "the lock is still held")
    finally:
        os.kill(left, 9)


def waiting_in_flock(pid):
    """Whether the wrapper of that process id waits in flock(1) now."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        if name == "flock" and parent == pid:
            return True
    return False


def the_test_that_waited_longer_goes_first(folder):
    holder, queue = Lock(folder / "port.lock"), Lock(folder / "port.lock.queue")
    order = folder / "order"
    holder.take()
    first = wrapped(folder, 10, ["sh", "-c", f"echo first >> {order}"])
    wait_until(queue.held_by_other, "the first test at the head of the queue")
    second = wrapped(folder, 10, ["sh", "-c", f"echo second >> {order}"])
    wait_until(lambda: waiting_in_flock(second.pid), "the second test waiting")
    holder.release()
    for process in (first, second):
        status, _, err = ended(process)
        expect(status == 0, f"status {status}, err {err!r}")
    expect(order.read_text() == "first\nsecond\n", f"order {order.read_text()!r}")


CASES = [
    waits_for_a_holder_and_then_has_its_whole_time,
    runs_at_once_under_a_lock_its_ctest_inherited,
    runs_at_once_when_told_the_lock_is_held,
    a_command_past_its_time_is_ended,
    what_the_command_leaves_behind_does_not_hold_the_lock,
    the_test_that_waited_longer_goes_first,
]


def main():
    failed = 0
    for case in CASES:
        with tempfile.TemporaryDirectory(prefix="hold-vexa-port-") as folder:
            try:
                case(Path(folder))
                print(f"ok {case.__name__}")
            except Exception as error:  # noqa: BLE001 - every failure is the case's
                failed += 1
                print(f"FAILED {case.__name__}: {error}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
