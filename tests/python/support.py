"""What several test modules share: the package's list of capabilities and
what follows from it, and the display servers the display tests start
(Xvfb, a headless weston) with the environment they run under."""

import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

import xproxy

import hostcaps

# The capabilities beside the classic records, as the package lists them:
# each is a function of the package, a native entry of that name and a
# member of the report of that name.
CAPABILITIES = tuple(hostcaps._CAPABILITIES)
# The native entries beside the classic 64: the capabilities' and the
# report's (its JSON or text, the text of given facts, the metrics, the
# field tables),
# and the package's lookup of process instance names.
REPORT_ENTRIES = ("report", "report_text", "report_metrics", "fields")
NATIVE_ENTRIES = CAPABILITIES + REPORT_ENTRIES + ("process_instance", "usage_read")
# The report's members: its schema and the package's version, one per
# capability, why there is no display mode, and the classic records.
REPORT_KEYS = frozenset(("schema", "version", "display_error", "classic") + CAPABILITIES)


def assert_valid_report(document, schema_file=hostcaps.REPORT_SCHEMA):
    """Fails with the schema's complaints when the report's JSON document
    is not valid under the package's JSON Schema (python3-jsonschema)."""
    import jsonschema
    with open(schema_file) as f:
        validator = jsonschema.Draft202012Validator(json.load(f))
    errors = [jsonschema.exceptions.best_match([error]) for error in validator.iter_errors(document)]
    assert not errors, ["/".join(map(str, e.absolute_path)) + ": " + e.message[:300] for e in errors]


# ---- display servers ----

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
XVFB = shutil.which("Xvfb") or "/usr/bin/Xvfb"
WESTON = shutil.which("weston")
needs_xvfb = pytest.mark.skipif(not os.access(XVFB, os.X_OK), reason="Xvfb is not installed")
needs_weston = pytest.mark.skipif(WESTON is None, reason="weston is not installed")


def _can_unshare_mounts():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0


# Whether a test may make a private mount namespace (root and unshare), to
# put fake trees over /sys, /proc or a library folder; asked once.
CAN_UNSHARE_MOUNTS = _can_unshare_mounts()
needs_namespace = pytest.mark.skipif(not CAN_UNSHARE_MOUNTS, reason="needs root and a private mount namespace")


class XServer(object):
    """An Xvfb server on a free display number that it picks itself."""

    def __init__(self, screens, extra=()):
        read_end, write_end = os.pipe()
        command = [XVFB, "-displayfd", str(write_end)]
        for number, geometry in enumerate(screens):
            command += ["-screen", str(number), geometry]
        command += ["-noreset", "-nolisten", "tcp"] + list(extra)
        self.process = subprocess.Popen(command, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=xproxy.server_env())
        os.close(write_end)
        number = xproxy.read_display_number(read_end, 15)
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start: %r" % (command,))
        self.number = int(number.strip())
        self.name = ":%d" % self.number
        self.socket_path = "/tmp/.X11-unix/X%d" % self.number

    def stop(self):
        xproxy.end_process(self.process)


def _calls(script, env_changes, timeout=90):
    """Runs the script in a process of its own (a call that ends, crashes or
    hangs the process must fail the test, not the test run); returns its
    result and the lines it printed, read as JSON."""
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    for name, value in env_changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, capture_output=True,
                            text=True, timeout=timeout)
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    return result, lines


class Weston(object):
    """A headless weston in a runtime folder of its own."""

    def __init__(self, width=None, height=None, options=(), socket=None):
        """weston's own output size unless width and height are given;
        options are more of weston's command-line options."""
        self.runtime_dir = tempfile.mkdtemp(prefix="hostcaps-weston-")
        self.socket = socket or "hostcaps-%sx%s" % (width, height)
        size = ["--width=%d" % width, "--height=%d" % height] if width is not None else []
        env = {k: v for k, v in xproxy.server_env().items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        self.process = subprocess.Popen([WESTON, "--backend=headless-backend.so"] + size +
                                        ["--socket=" + self.socket, "--shell=fullscreen-shell.so", "--no-config",
                                         "--idle-time=0"] + list(options),
                                        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        path = os.path.join(self.runtime_dir, self.socket)
        for _ in range(1000):
            if os.path.exists(path) or self.process.poll() is not None:
                break
            time.sleep(0.01)
        time.sleep(0.05)
        if not os.path.exists(path):
            self.stop()
            raise RuntimeError("weston did not start")

    def stop(self):
        xproxy.end_process(self.process)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


@contextlib.contextmanager
def environment(**changes):
    saved = {name: os.environ.get(name) for name in changes}
    for name, value in changes.items():
        if value is None:
            os.environ.pop(name, None)
        else:
            os.environ[name] = value
    try:
        yield
    finally:
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
