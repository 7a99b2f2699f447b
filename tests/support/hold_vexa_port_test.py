#!/usr/bin/python3
"""The port lock's wrapper on a lock file of its own:

  hold_vexa_port_test.py <hold_vexa_port.sh> [<node> <vexa>]

With node and vexa, only the case of the real vexa, which listens on the
machine's port and so needs its lock. Each case prints "ok <case>" or
"FAILED <case>: <why>"; the exit status is the number of failed cases."""
import fcntl
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

WRAPPER = os.path.abspath(sys.argv[1])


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
    options = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **options}
    return subprocess.Popen([WRAPPER, str(seconds), *command], env=environment, text=True, **options)


def ended(process, seconds=60):
    out, err = process.communicate(timeout=seconds)
    return process.returncode, out, err


def expect(condition, why):
    if not condition:
        raise AssertionError(why)


def waits_for_a_holder_and_then_has_its_whole_time(folder):
    holder, queue = Lock(folder / "port.lock"), Lock(folder / "port.lock.queue")
    holder.take()
    # Four seconds of a twelve-second allowance, after a wait of ten: what the
    # wait took would end the command.
    process = wrapped(folder, 12, ["sh", "-c", "sleep 4; echo ran"])
    wait_until(queue.held_by_other, "waiter at the head of the queue")
    time.sleep(10)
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
    # One that ignores SIGTERM is killed after the grace period.
    for command, expected in [(["sleep", "30"], 124), (["sh", "-c", "trap '' TERM; sleep 30"], 137)]:
        status, out, err = ended(wrapped(folder, 1, command), 60)
        expect(status == expected, f"{command}: status {status}")
        expect("timed out after 1 s" in err, f"{command}: err {err!r}")


def what_the_command_leaves_beyond_reach_does_not_hold_the_lock(folder):
    # In a session of its own and with an environment of its own, nothing
    # marks it as the test's.
    process = wrapped(folder, 10, ["sh", "-c", "env -i setsid sleep 60 >/dev/null 2>&1 & echo $!"])
    status, out, err = ended(process)
    left = int(out)
    try:
        expect(status == 0, f"status {status}, err {err!r}")
        expect(not Lock(folder / "port.lock").held_by_other(), "the lock is still held")
    finally:
        os.kill(left, 9)


def running(pid):
    """Whether the process runs; a zombie has ended."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def process_table():
    """(id, name, parent's id) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        yield int(entry), name, int(stat[stat.rindex(")") + 2:].split()[1])


def descendants(pid):
    children = {}
    for child, _, parent in process_table():
        children.setdefault(parent, []).append(child)
    found, queue = [], [pid]
    while queue:
        below = children.get(queue.pop(), [])
        found += below
        queue += below
    return found


def gone_once_the_lock_is_free(folder, pids, what):
    """Waits for the wrapper to free its lock, and checks that none of the
    processes ran any more by then."""
    lock = Lock(folder / "port.lock")
    wait_until(lambda: not lock.held_by_other(), f"the lock free after {what}", 180)
    left = [pid for pid in pids if running(pid)]
    lock.close()
    expect(not left, f"{what}: the lock was free while {left} of {pids} still ran")


def kill_what_runs(pids):
    for pid in pids:
        if running(pid):
            os.kill(pid, signal.SIGKILL)


# What a test that starts vexa may leave when it is ended: a process in the
# background, one that ignores SIGTERM and SIGINT in an environment of its
# own, and one outside the test's process group and session (as a vexa that
# vexa-bridge launches is), beside the test's own script. Each writes its
# process id to "pids".
LEAVES_PROCESSES = """
sleep 300 & echo $! >> pids
env -i sh -c 'trap "" TERM INT HUP; exec sleep 300' & echo $! >> pids
setsid sh -c 'sleep 300 & echo $! >> pids'
echo $$ >> pids
touch started
exec sleep 300
"""

# How a test may end: (name, its allowance, what ends it, the wrapper's status).
ENDINGS = [
    ("past its time", 10, None, 124),
    ("by an interrupted ctest", 600, lambda wrapper: os.killpg(wrapper.pid, signal.SIGINT), 130),
    ("by a SIGTERM to the wrapper", 600, lambda wrapper: wrapper.send_signal(signal.SIGTERM), 143),
]


def an_ended_test_leaves_nothing_running_once_the_lock_is_free(folder):
    for name, seconds, end, expected in ENDINGS:
        (folder / "pids").unlink(missing_ok=True)
        (folder / "started").unlink(missing_ok=True)
        # A session of its own, as ctest's, which a Ctrl-C signals whole.
        process = wrapped(folder, seconds, ["sh", "-c", LEAVES_PROCESSES], cwd=folder, start_new_session=True)
        pids = []
        try:
            wait_until(lambda: (folder / "started").exists(), f"the test that ends {name} to start", 60)
            pids = [int(line) for line in (folder / "pids").read_text().split()]
            expect(len(pids) == 4, f"{name}: pids {pids}")
            if end:
                end(process)
            gone_once_the_lock_is_free(folder, pids, f"the test ended {name}")
            status, _, err = ended(process)
            expect(status == expected, f"{name}: status {status}, err {err!r}")
        finally:
            process.kill()
            process.wait()
            kill_what_runs(pids)


def waiting_in_flock(pid):
    """Whether the wrapper of that process id waits in flock(1) now."""
    return any(name == "flock" and parent == pid for _, name, parent in process_table())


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


def port_answers():
    with socket.socket() as probe:
        probe.settimeout(10)
        return probe.connect_ex(("127.0.0.1", 19820)) == 0


def an_ended_test_leaves_no_vexa_and_no_chromium(folder, node, vexa):
    """vexa and its Chromium on a page, started by a test that a SIGTERM to
    the wrapper ends, as timeout ends the test's process group at its limit."""
    started, output = folder / "started", folder / "output"
    script = Path(__file__).resolve().parent / "held_vexa.mjs"
    # The private HOME is made under the folder, which goes with the case; the
    # output goes to a file, which no browser's chatter fills up.
    with output.open("w") as sink:
        process = wrapped(folder, 600, [node, str(script), vexa, str(started)], env={"TMPDIR": str(folder)},
                          start_new_session=True, stdout=sink, stderr=subprocess.STDOUT)
    pids = []
    try:
        wait_until(lambda: process.poll() is not None or started.exists() and started.read_text(),
                   "vexa's Chromium on a page", 240)
        if process.poll() is not None:
            raise AssertionError(f"the test ended first, with {process.returncode}: {output.read_text()[-2000:]}")
        pids = descendants(process.pid)
        names = {pid: name for pid, name, _ in process_table() if pid in pids}
        expect(int(started.read_text()) in pids, f"vexa is not among {names}")
        expect("chromium" in names.values(), f"no Chromium among {names}")
        process.send_signal(signal.SIGTERM)
        gone_once_the_lock_is_free(folder, pids, "the test of vexa ended")
        expect(not port_answers(), "something still listens on port 19820")
        status = process.wait(60)
        expect(status == 143, f"status {status}: {output.read_text()[-2000:]}")
    finally:
        process.kill()
        process.wait()
        kill_what_runs(pids)


CASES = [
    waits_for_a_holder_and_then_has_its_whole_time,
    runs_at_once_under_a_lock_its_ctest_inherited,
    runs_at_once_when_told_the_lock_is_held,
    a_command_past_its_time_is_ended,
    what_the_command_leaves_beyond_reach_does_not_hold_the_lock,
    an_ended_test_leaves_nothing_running_once_the_lock_is_free,
    the_test_that_waited_longer_goes_first,
]


def main():
    vexa_case = len(sys.argv) == 4
    failed = 0
    for case in [an_ended_test_leaves_no_vexa_and_no_chromium] if vexa_case else CASES:
        with tempfile.TemporaryDirectory(prefix="hold-vexa-port-") as folder:
            try:
                case(Path(folder), *sys.argv[2:])
                print(f"ok {case.__name__}")
            except Exception as error:  # noqa: BLE001 - every failure is the case's
                failed += 1
                print(f"FAILED {case.__name__}: {error}")
    return failed


if __name__ == "__main__":
    sys.exit(main())
