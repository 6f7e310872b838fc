"""Small timing helpers shared by the benchmarks."""

import os
import statistics
import sys
import time

BUILD = os.environ.get("HOSTCAPS_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "build"))
sys.path.insert(0, os.path.abspath(os.path.join(BUILD, "python")))


def per_call(fn, calls, batch=1):
    """Median, minimum and maximum seconds per call over `calls` timed batches."""
    samples = []
    for _ in range(calls):
        start = time.perf_counter()
        for _ in range(batch):
            fn()
        samples.append((time.perf_counter() - start) / batch)
    return statistics.median(samples), min(samples), max(samples)


def us(seconds):
    return "%.3f us" % (seconds * 1e6)


def ms(seconds):
    return "%.3f ms" % (seconds * 1e3)
