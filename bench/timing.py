"""Timing for the benchmark scripts, as bench/timing.h does it for the programs: the sides run in
turn, round after round, the order flipped every other round, so that a busy moment of the
machine falls on all of them alike. A whole process is timed by its CPU time (user and system,
from wait4, which includes the children it waited for), which programs competing for the
processors do not stretch as they stretch the wall clock. Reported as the minimum and the median
of each side. A goal is judged by verdict(): on the median of the rounds' own pair ratios (the
two sides of one round met the same moment of the machine), over an even number of rounds so
that both running orders count alike, with the interquartile range printed beside it; a missed
goal prints MISSED. machine_line() is every bench's first line: what the figures depend on.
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


def even(rounds):
    """The round count made even, so that each running order has as many rounds as the other."""
    return rounds + rounds % 2


def interleave(rounds, sides, warm=True):
    """sides: name -> function returning the seconds of one run. One unmeasured run of each side
    first (when warm), then `rounds` rounds (made even) over all sides, every other round in
    reverse order. Returns name -> list of seconds, round by round."""
    rounds = even(rounds)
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


def pair_ratios(a, b):
    """A/B of each round: the two sides of a round ran next to each other."""
    return [x / y for x, y in zip(a, b)]


def quartiles(xs):
    """(first quartile, median, third quartile), interpolated between the sorted values."""
    s = sorted(xs)
    if len(s) == 1:
        return s[0], s[0], s[0]

    def at(q):
        k = (len(s) - 1) * q
        i = int(k)
        return s[i] + (s[min(i + 1, len(s) - 1)] - s[i]) * (k - i)
    return at(0.25), at(0.5), at(0.75)


def goal(value, bound, at_least=False, digits=2):
    """(met, text) for one figure against its goal: "1.23 (goal <= 1.5)", ", MISSED" inside the
    brackets when missed."""
    met = value >= bound if at_least else value <= bound
    return met, f"{value:.{digits}f} (goal {'>=' if at_least else '<='} {bound}{'' if met else ', MISSED'})"


def verdict(ratios, bound, at_least=False, digits=2):
    """(met, text) for a goal on the rounds' pair ratios: their median judged, the interquartile
    range beside it: "1.05 (IQR 0.98-1.10 of 12 rounds; goal <= 1.2)"."""
    q1, m, q3 = quartiles(ratios)
    met = m >= bound if at_least else m <= bound
    return met, (f"{m:.{digits}f} (IQR {q1:.{digits}f}-{q3:.{digits}f} of {len(ratios)} rounds; "
                 f"goal {'>=' if at_least else '<='} {bound}{'' if met else ', MISSED'})")


def cpu_info():
    """(the processor's model name, the set of its feature flags) from /proc/cpuinfo."""
    model, flags = "unknown processor", set()
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "model name" and model == "unknown processor":
                    model = value.strip()
                elif key == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    return model, flags


def machine_line(hash_road=None):
    """The processor and the features the figures depend on, and the hashing road when given:
    "machine: AMD EPYC, 8 threads; AVX2 yes, AVX-512 no, SHA extensions yes"."""
    model, flags = cpu_info()
    yes = lambda flag: "yes" if flag in flags else "no"  # noqa: E731
    line = (f"machine: {model}, {os.cpu_count()} threads; AVX2 {yes('avx2')}, AVX-512 {yes('avx512f')}, "
            f"SHA extensions {yes('sha_ni')}")
    return line + (f"; hashing road: {hash_road}" if hash_road else "")


def hash_road(build):
    """The road the agent's SHA-256 takes on this processor, as bench/hash_bench reports it."""
    prog = os.path.join(build, "bench", "hash_bench")
    try:
        return subprocess.run([prog, "road"], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown (hash_bench not built)"


def min_median(xs, unit="s", scale=1.0, digits=3):
    return f"{low(xs) * scale:.{digits}f}/{mid(xs) * scale:.{digits}f} {unit}"
