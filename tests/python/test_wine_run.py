"""cmake/windows/wine-run.sh, the emulator the Windows tests run under: it
starts a program again only when Wine itself failed to start or end it, and
passes the program's own status and output through. Wine is faked by a
script on PATH that fails as the real one does, so the cases are exact."""
import os
import stat
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINE_RUN = os.path.join(ROOT, "cmake", "windows", "wine-run.sh")

# The fake wine: the Nth run (counted in a file) takes the Nth behaviour of
# $FAKE_WINE_RUNS (space separated): "ok" prints the program's line and ends
# 0; "mapfail", "shellfail" and "segv" fail as Wine does; "own" is the
# program's own failure: it prints and ends with status 1.
FAKE_WINE = r"""#!/bin/bash
count=$(( $(cat "$FAKE_WINE_COUNT" 2>/dev/null || echo 0) + 1 ))
echo $count >"$FAKE_WINE_COUNT"
set -- $FAKE_WINE_RUNS
shift $(( count - 1 ))
case "${1:-ok}" in
    ok) echo "program output"; exit 0 ;;
    mapfail) echo "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018" >&2; exit 1 ;;
    shellfail) printf 'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: File not found.\r\n\r\n' >&2; exit 1 ;;
    segv) echo "program output"; exit 139 ;;
    own) echo "program output"; echo "wine: failed to map the shared user data, said the program" >&2; exit 1 ;;
esac
"""


@pytest.fixture
def fake_wine(tmp_path):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in (("wine", FAKE_WINE), ("wineserver", "#!/bin/sh\nexit 2\n"), ("wineboot", "#!/bin/sh\n")):
        path = bin_dir / name
        path.write_text(text)
        path.chmod(path.stat().st_mode | stat.S_IXUSR)
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    (prefix / ".hostcaps-wineboot-done").touch()
    program = tmp_path / "program.exe"  # not a PE file: the loader is `wine` from PATH
    program.write_text("")

    def run(behaviours):
        env = dict(os.environ, PATH="%s:%s" % (bin_dir, os.environ["PATH"]), FAKE_WINE_RUNS=behaviours,
                   FAKE_WINE_COUNT=str(tmp_path / "count"), HOSTCAPS_WINEPREFIX=str(prefix))
        env.pop("HOSTCAPS_WINEDEBUG", None)
        (tmp_path / "count").write_text("0")
        done = subprocess.run(["bash", WINE_RUN, str(program)], env=env, capture_output=True, text=True,
                              timeout=60, stdin=subprocess.DEVNULL)
        return done, int((tmp_path / "count").read_text())

    return run


@pytest.mark.parametrize("behaviours, runs, status", [
    ("ok", 1, 0),
    ("mapfail ok", 2, 0),
    ("shellfail ok", 2, 0),
    ("segv ok", 2, 0),
    ("mapfail shellfail ok", 3, 0),
    ("mapfail mapfail mapfail", 3, 1),  # three tries at most, then Wine's status
    ("own", 1, 1),  # the program's own failure is never run again
])
def test_only_wines_own_failures_are_started_again(fake_wine, behaviours, runs, status):
    done, count = fake_wine(behaviours)
    assert (count, done.returncode) == (runs, status), done.stderr
    if status == 0:
        assert done.stdout.endswith("program output\n")
        if runs > 1:
            assert "the failure was Wine's, not the program's" in done.stderr


def test_wines_messages_are_off_but_for_its_address_space(fake_wine, tmp_path):
    # The loader's failure shows only through the virtual channel's errors.
    (tmp_path / "bin" / "wine").write_text('#!/bin/sh\necho "$WINEDEBUG"\n')
    done, _ = fake_wine("ok")
    assert done.stdout == "-all,err+virtual\n"
