"""Timing for the benchmark scripts, as bench/timing.h does it for the programs: the sides run in
turn, round after round, the order flipped every other round, so that a busy moment of the
machine falls on all of them alike. A whole process is timed by its CPU time (user and system,
from wait4, which includes the children it waited for), which programs competing for the
processors do not stretch as they stretch the wall clock. Reported as the minimum and the median
of each side; a goal is judged on the minima, and the medians show how steady the run was.
"""
import os
import statistics
import subprocess
import tempfile
import time


class Done:
    def __init__(self, returncode, stdout, stderr, cpu, wall):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr
        self.cpu, self.wall = cpu, wall


def run(cmd, env=None, cwd=None, check=True):
    """Runs cmd to its end: its exit status, output, CPU seconds and wall seconds."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=out, stderr=err)
        # wait4 reaps the child itself, so the resource usage is its own and not its siblings'
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        done = Done(proc.returncode, out.read().decode(errors="replace"), err.read().decode(errors="replace"),
                    usage.ru_utime + usage.ru_stime, wall)
    if check and done.returncode != 0:
        raise RuntimeError(f"{cmd[0]} exit {done.returncode}: {done.stderr[-600:]}")
    return done


def interleave(rounds, sides, warm=True):
    """sides: name -> function returning the seconds of one run. One unmeasured run of each side
    first (when warm), then `rounds` rounds over all sides, every other round in reverse order.
    Returns name -> list of seconds."""
    names = list(sides)
    if warm:
        for name in names:
            sides[name]()
    times = {name: [] for name in names}
    for i in range(rounds):
        for name in (names if i % 2 == 0 else reversed(names)):
            times[name].append(sides[name]())
    return times


def low(xs):
    return min(xs)


def mid(xs):
    return statistics.median(xs)


def ratios(ours, ref):
    """(ratio of the minima, ratio of the medians)."""
    return low(ours) / low(ref), mid(ours) / mid(ref)


def min_median(xs, unit="s", scale=1.0, digits=3):
    return f"{low(xs) * scale:.{digits}f}/{mid(xs) * scale:.{digits}f} {unit}"
