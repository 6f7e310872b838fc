"""Cost of `import hostcaps` beside `import psutil`, each in a fresh
interpreter, interleaved in one run: the child times its own import (not
the interpreter's start), with the site packages as the caller has them.

    python3 bench/bench_import.py [rounds]

HOSTCAPS_BUILD_DIR chooses the build whose package is imported."""

import os
import statistics
import subprocess
import sys

from benchutil import BUILD, ms

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 40
TIMED = "import time; start = time.perf_counter(); import %s; print(time.perf_counter() - start)"


def import_seconds(module, env):
    out = subprocess.run([sys.executable, "-c", TIMED % module], env=env, check=True, capture_output=True,
                         text=True, timeout=60)
    return float(out.stdout)


def main():
    env = dict(os.environ, PYTHONPATH=os.path.abspath(os.path.join(BUILD, "python")))
    modules = ["hostcaps"]
    try:
        import_seconds("psutil", env)
        modules.append("psutil")
    except subprocess.CalledProcessError:
        print("psutil is not installed: hostcaps alone")
    for module in modules:  # a first import of each fills the file caches
        import_seconds(module, env)
    samples = {module: [] for module in modules}
    for _ in range(ROUNDS):
        for module in modules:
            samples[module].append(import_seconds(module, env))
    print("import in a fresh interpreter, %d interleaved rounds (%s)" % (ROUNDS, os.path.abspath(BUILD)))
    for module in modules:
        values = samples[module]
        print("  import %-9s median %s (min %s, max %s)" % (module, ms(statistics.median(values)), ms(min(values)),
                                                         ms(max(values))))
    if "psutil" in samples:
        print("  hostcaps / psutil: %.2fx" % (statistics.median(samples["hostcaps"]) /
                                            statistics.median(samples["psutil"])))


if __name__ == "__main__":
    main()
