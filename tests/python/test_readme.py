"""The README as its readers use it: every shell block marked
`<!-- test: NAME -->` run as written (the install variants in scratch venvs
under a home of their own, the Prometheus recipe against a real
node_exporter), every Python recipe run with the built module, and the
package's long description (the README up to its marker) checked on the
built wheel's metadata.

The blocks run in a clean export of the checkout (its files as the working
tree has them), offline (no package index), with the system's PATH. An
`apt-get` line runs as written when its packages are all installed (a no-op
then), in a private mount namespace whose apt and dpkg state is an overlay,
so that not even a package's "manually installed" mark changes on the
machine. The wheel the plain-venv variant builds is built once and shared
with the Prometheus recipe and the metadata test."""

import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

import hostcaps

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
README = os.path.join(ROOT, "README.md")
# Where the package's long description ends (setup.py reads the README up to it).
MARKER = "<!-- end of the package description -->"
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(hostcaps.__file__)))
NODE_EXPORTER = shutil.which("prometheus-node-exporter") or shutil.which("node_exporter")
# The system's command search path, as a login shell or cron has it.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# The state an apt-get line may write (a package marked as manually
# installed, the caches, the locks): overlays in the namespace it runs in.
APT_STATE = ("/var/lib/apt", "/var/lib/dpkg", "/var/cache/apt", "/var/log/apt")

with open(README, encoding="utf-8") as _readme:
    TEXT = _readme.read()
# A marked block: the marker line, then a fenced block right below it.
BLOCKS = {name: (language, body) for name, language, body in re.findall(
    r"^<!-- test: ([\w-]+) -->\n```(\w+)\n(.*?)^```$", TEXT, re.M | re.S)}
RECIPES = sorted(name for name in BLOCKS if name.startswith("recipe-"))


# ---- the README itself ----

def test_every_marker_marks_a_block_and_the_agreed_ones_are_there():
    markers = re.findall(r"<!-- test: ([^>]*?) -->", TEXT)
    assert len(markers) == len(set(markers)) == len(BLOCKS), markers  # each once, each above its block
    assert {"install-system-venv", "install-plain-venv", "install-sdist", "prometheus-recipe"} <= set(BLOCKS)
    assert all(BLOCKS[name][0] == "sh" for name in BLOCKS if not name.startswith("recipe-"))
    assert len(RECIPES) >= 6 and all(BLOCKS[name][0] == "python" for name in RECIPES)
    assert TEXT.count(MARKER) == 1 and TEXT.index(MARKER) > TEXT.index("<!-- test: prometheus-recipe -->")


def _slug(heading):
    """The anchor of a Markdown heading, as GitHub and PyPI's renderer make it."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def _dead_links(description):
    """The links of the text that lead nowhere once it is a package's
    description: relative ones, and anchors of headings it does not have."""
    anchors = {_slug(h) for h in re.findall(r"^#+ (.*)$", description, re.M)}
    targets = re.findall(r"\]\(([^)\s]*)", description)  # [text](target)
    targets += re.findall(r"^\s*\[[^\]]+\]:\s*(\S+)", description, re.M)  # [label]: target
    targets += re.findall(r"""(?:href|src)=["']([^"']*)""", description)
    return [target for target in targets
            if not (target.startswith("#") and target[1:] in anchors) and not re.match(r"https://", target)]


@pytest.mark.parametrize("text, dead", [
    ("# A\n[a](#a) [b](https://x.org/y)\n", []),
    ("# A b\n[x](#a-b) [y](#b)\n", ["#b"]),
    ("[d](docs/index.md) [l](LICENSE)\n[r]: docs/x.md\n<img src=\"p.png\">\n", ["docs/index.md", "LICENSE", "docs/x.md",
                                                                             "p.png"]),
    ("## `hostcaps --watch` and *more*\n[w](#hostcaps---watch-and-more) [h](http://x.org)\n", ["http://x.org"]),
])
def test_the_link_check_finds_what_leads_nowhere(text, dead):
    assert _dead_links(text) == dead


# ---- the packages' description ----

def test_the_wheels_description_is_the_readme_up_to_its_marker_and_stands_alone(plain_wheel):
    with zipfile.ZipFile(plain_wheel) as archive:
        (name,) = [n for n in archive.namelist() if n.endswith(".dist-info/METADATA")]
        metadata = archive.read(name).decode("utf-8")
    headers, _, description = metadata.partition("\n\n")
    assert "Description-Content-Type: text/markdown" in headers.splitlines()
    assert description.strip() == TEXT.split(MARKER)[0].strip()
    assert _dead_links(description) == []
    # Nothing that needs the checkout: its scripts, its build folders.
    for fragment in ("scripts/", "build/python", "PYTHONPATH"):
        assert fragment not in description, fragment


# ---- running the blocks ----

def _export(target):
    """The checkout's files as the working tree has them (tracked and new
    ones, not the ignored build folders), copied into target."""
    if shutil.which("git") is None:
        pytest.skip("git is not installed")
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, timeout=60)
    if listed.returncode != 0:
        pytest.skip("not a git checkout: %s" % listed.stderr.decode(errors="replace").strip())
    for name in sorted(set(listed.stdout.decode().split("\0")) - {""}):
        source = os.path.join(ROOT, name)
        if not os.path.lexists(source):  # deleted in the working tree
            continue
        destination = os.path.join(str(target), name)
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy2(source, destination, follow_symlinks=False)
    return str(target)


def _environment(home):
    """A login's environment on this machine: a home of its own, the
    system's PATH, no package index, nothing of this test run's Python."""
    env = {key: value for key, value in os.environ.items()
           if key not in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "PIP_FIND_LINKS", "PIP_INDEX_URL", "LD_PRELOAD")}
    env.update(HOME=str(home), PATH=SYSTEM_PATH, PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_NO_INPUT="1", CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("HOSTCAPS_JOBS") or str(os.cpu_count()))
    return env


def _apt_packages(body):
    """The packages of the block's `apt-get install` lines."""
    packages = []
    for line in body.splitlines():
        words = line.split("#", 1)[0].split()
        if words[:2] == ["apt-get", "install"]:
            packages += [word for word in words[2:] if not word.startswith("-")]
    return packages


def _installed(package):
    if not shutil.which("dpkg-query"):
        return False
    shown = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return shown.returncode == 0 and shown.stdout.endswith("install ok installed")


_NAMESPACE_SETUP = r"""
set -e
scratch=$1; shift
mount -t tmpfs tmpfs "$scratch"
while [ "$1" != -- ]; do
    kind=$1 folder=$2; shift 2
    [ -d "$folder" ] || continue
    if [ "$kind" = tmpfs ]; then
        mount -t tmpfs tmpfs "$folder"
    else
        layer="$scratch/$(echo "$folder" | tr / _)"
        mkdir -p "$layer/upper" "$layer/work"
        mount -t overlay overlay -o "lowerdir=$folder,upperdir=$layer/upper,workdir=$layer/work" "$folder"
    fi
done
shift
exec "$@"
"""


def _namespaced(scratch, mounts, command):
    """command in a private mount namespace with each (kind, folder) of
    mounts covered: "tmpfs" by an empty one, "overlay" by an overlay over
    itself whose writes go to memory. Nothing of it outlives the command."""
    arguments = [str(scratch)] + [part for mount in mounts for part in mount] + ["--"] + list(command)
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c", _NAMESPACE_SETUP, "sh"] + arguments


def _can_namespace():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                            "mount -t tmpfs tmpfs /mnt && mkdir /mnt/l /mnt/u /mnt/w && mount -t overlay overlay "
                            "-o lowerdir=/mnt/l,upperdir=/mnt/u,workdir=/mnt/w /mnt/l"], capture_output=True)
    return probe.returncode == 0


CAN_NAMESPACE = _can_namespace()


def run_block(name, cwd, home, scratch):
    """Runs the README's block as a shell would (stopping at the first
    failing command) in cwd; returns the result. Every block needs the
    quick start's packages."""
    language, body = BLOCKS[name]
    assert language == "sh"
    command = ["sh", "-e", "-c", body]
    missing = [package for package in _apt_packages(BLOCKS["install-system-venv"][1]) if not _installed(package)]
    if missing:
        pytest.skip("not installed: %s (scripts/test.sh installs them)" % " ".join(missing))
    if _apt_packages(body):
        # With every package installed, `apt-get update` would fetch the
        # lists only to find nothing to do: it is left out (no network
        # here), and so is an install line where it could not be run as root.
        skipped = ("apt-get update",) if CAN_NAMESPACE else ("apt-get ",)
        body = "\n".join(line for line in body.splitlines() if not line.startswith(skipped))
        command = ["sh", "-e", "-c", body]
        if CAN_NAMESPACE:
            os.makedirs(str(scratch), exist_ok=True)
            command = _namespaced(scratch, [("overlay", folder) for folder in APT_STATE], command)
    result = subprocess.run(command, cwd=str(cwd), env=_environment(home), capture_output=True, text=True,
                            timeout=900)
    assert result.returncode == 0, "%s\n%s\n%s" % (name, result.stdout[-4000:], result.stderr[-4000:])
    return result


def _venv_of(name, home):
    """The venv the block makes (`-m venv [--system-site-packages] PATH`)."""
    found = re.search(r"-m venv (?:--system-site-packages )?(\S+)", BLOCKS[name][1])
    return found.group(1).replace("~", str(home), 1)


def check_venv(venv, home, outside):
    """The package works from the venv as a reader would use it, outside
    the source folder."""
    env = _environment(home)
    probe = subprocess.run([os.path.join(venv, "bin", "python"), "-c",
                            "import hostcaps; print(hostcaps.usable_cpus().count); print(hostcaps.__file__)"],
                           cwd=str(outside), env=env, capture_output=True, text=True, timeout=120)
    assert probe.returncode == 0, probe.stderr
    count, where = probe.stdout.splitlines()
    assert int(count) == hostcaps.usable_cpus().count
    assert where.startswith(os.path.realpath(venv) + os.sep) or where.startswith(venv + os.sep), where
    version = subprocess.run([os.path.join(venv, "bin", "hostcaps"), "--version"], cwd=str(outside), env=env,
                             capture_output=True, text=True, timeout=120)
    assert version.stdout == "hostcaps %s\n" % hostcaps.__version__, version.stderr


@pytest.fixture(scope="session")
def plain_variant(tmp_path_factory):
    """The plain-venv variant run once: its source folder (with the wheel
    it built in dist/), its home and its venv."""
    work = tmp_path_factory.mktemp("readme-plain")
    source, home = _export(work / "source"), work / "home"
    home.mkdir()
    run_block("install-plain-venv", source, home, work / "scratch")
    return {"source": source, "home": home, "venv": _venv_of("install-plain-venv", home), "work": work}


@pytest.fixture(scope="session")
def plain_wheel(plain_variant):
    wheels = [name for name in os.listdir(os.path.join(plain_variant["source"], "dist")) if name.endswith(".whl")]
    assert len(wheels) == 1, wheels
    return os.path.join(plain_variant["source"], "dist", wheels[0])


def test_the_plain_venv_variant_installs_the_wheel_without_the_systems_packages(plain_variant, plain_wheel):
    venv = plain_variant["venv"]
    with open(os.path.join(venv, "pyvenv.cfg")) as config:
        assert "include-system-site-packages = false" in config.read()
    outside = plain_variant["work"] / "outside"
    outside.mkdir()
    check_venv(venv, plain_variant["home"], outside)


@pytest.mark.parametrize("name", ["install-system-venv", "install-sdist"])
def test_the_variant_installs_as_written(name, tmp_path):
    source, home = _export(tmp_path / "source"), tmp_path / "home"
    home.mkdir()
    run_block(name, source, home, tmp_path / "scratch")
    venv = _venv_of(name, home)
    with open(os.path.join(venv, "pyvenv.cfg")) as config:
        assert "include-system-site-packages = true" in config.read()
    outside = tmp_path / "outside"
    outside.mkdir()
    check_venv(venv, home, outside)
    if name == "install-sdist":  # installed from the archive, not from the folder
        assert [n for n in os.listdir(os.path.join(source, "dist")) if n.endswith(".tar.gz")]


# ---- the Prometheus recipe ----

_SCRAPE = r"""
import json, os, subprocess, sys
cron, exporter, env, tests = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4]
sys.path.insert(0, tests)
import node_exporter
folder = "/var/lib/prometheus/node-exporter"
lines = [line for line in open(cron).read().splitlines() if line.strip() and not line.startswith("#")]
jobs = [line.split(None, 6) for line in lines]
for job in jobs:  # minute hour day month weekday user command, as cron runs it
    ran = subprocess.run(["/bin/sh", "-c", job[6]], env=env, cwd="/", capture_output=True, text=True, timeout=120)
    if ran.returncode != 0:
        raise SystemExit("the cron job failed: %r" % ran.stderr)
found = sorted(os.listdir(folder))
print(json.dumps({"jobs": jobs, "files": found, "metrics": node_exporter.scrape(exporter, folder)}))
"""


@pytest.mark.skipif(NODE_EXPORTER is None, reason="node_exporter (Debian prometheus-node-exporter) is not installed")
@pytest.mark.skipif(not CAN_NAMESPACE, reason="needs root and a private mount namespace")
def test_the_prometheus_recipe_feeds_node_exporter(plain_variant, plain_wheel, tmp_path):
    # The recipe's folders are the machine's: in the namespace each is an
    # empty tmpfs (the recipe must make its textfile folder itself), so the
    # machine's own are untouched and nothing is left behind.
    covered = ["/var/lib/prometheus", "/opt", "/etc/cron.d"]
    before = {folder: sorted(os.listdir(folder)) for folder in covered if os.path.isdir(folder)}
    home = tmp_path / "home"
    home.mkdir()
    # cron's environment: its PATH, no venv, the command by its full path.
    cron_env = {"PATH": "/usr/bin:/bin", "SHELL": "/bin/sh", "HOME": str(home), "LOGNAME": "root"}
    inner = ("sh -e -c %s && exec /usr/bin/python3 -c %s /etc/cron.d/hostcaps %s %s %s" % (
        _quote(BLOCKS["prometheus-recipe"][1]), _quote(_SCRAPE), _quote(NODE_EXPORTER), _quote(json.dumps(cron_env)),
        _quote(os.path.dirname(os.path.abspath(__file__)))))
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    command = _namespaced(scratch, [("tmpfs", folder) for folder in covered], ["sh", "-c", inner])
    result = subprocess.run(command, cwd=plain_variant["source"], env=_environment(plain_variant["home"]),
                            capture_output=True, text=True, timeout=600)
    assert result.returncode == 0, result.stdout[-4000:] + result.stderr[-4000:]
    shown = json.loads(result.stdout.splitlines()[-1])
    (job,) = shown["jobs"]
    assert job[:6] == ["*"] * 5 + ["root"] and job[6].startswith("/opt/hostcaps/bin/hostcaps --prometheus ")
    assert shown["files"] == ["hostcaps.prom"]  # moved into place: no part left beside it
    metrics = shown["metrics"].splitlines()
    assert "node_textfile_scrape_error 0" in metrics
    info = [line for line in metrics if line.startswith("hostcaps_processor_info{")]
    assert len(info) == 1 and 'name="%s"' % hostcaps.processor().name.replace('"', '\\"') in info[0], info
    assert "hostcaps_usable_cpus %d" % hostcaps.usable_cpus().count in metrics
    assert {folder: sorted(os.listdir(folder)) for folder in covered if os.path.isdir(folder)} == before


def _quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


# ---- the Python recipes ----

def _cpus(text):
    """The processors of a Linux cpu list ("0-3,8")."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def _sysfs_l3():
    """{processors sharing it: size} of each level-3 cache instance in
    sysfs, from the processors' cache folders."""
    found = {}
    base = "/sys/devices/system/cpu"
    for cpu in sorted(os.listdir(base)):
        folder = os.path.join(base, cpu, "cache")
        if not re.fullmatch(r"cpu\d+", cpu) or not os.path.isdir(folder):
            continue
        for index in os.listdir(folder):
            path = os.path.join(folder, index)
            try:
                level = open(os.path.join(path, "level")).read().strip()
                size = open(os.path.join(path, "size")).read().strip()
                shared = open(os.path.join(path, "shared_cpu_list")).read().strip()
            except OSError:
                continue
            if level == "3" and size.endswith("K"):
                found[shared] = int(size[:-1]) * 1024
    return found


def _check_workers(lines):
    count, _, cause = lines[0].partition(" workers, limited by ")
    assert int(count) == hostcaps.usable_cpus().count and cause == hostcaps.usable_cpus().limited_by
    assert lines[1] == str(sum(abs(n) for n in range(-100, 100)))


def _check_features(lines):
    # The level-3 caches as sysfs has them: each geometry with the
    # processors that share one instance, and how many instances.
    l3 = json.loads(lines[-2].replace("(", "[").replace(")", "]"))
    instances = {}
    for shared, size in _sysfs_l3().items():
        key = (size, len(_cpus(shared)))
        instances[key] = instances.get(key, 0) + 1
    assert sorted(tuple(entry) for entry in l3) == sorted(key + (n,) for key, n in instances.items())


def _check_usage(lines):
    # Half a second busy in a second: the kernel may give the busy loop
    # less under load, never more than one processor.
    value = float(lines[-1].split()[0])
    assert 0.0 < value <= 1.05, value


CHECKS = {"recipe-workers": _check_workers, "recipe-features": _check_features, "recipe-usage": _check_usage}


@pytest.mark.parametrize("name", RECIPES)
def test_the_recipe_runs_as_written(name):
    body = BLOCKS[name][1]
    env = {key: value for key, value in os.environ.items() if key not in ("PYTHONHOME",)}
    env["PYTHONPATH"] = PACKAGE_ROOT
    result = subprocess.run([sys.executable, "-c", body], env=env, capture_output=True, text=True, timeout=120,
                            cwd="/")
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    if name in CHECKS:
        CHECKS[name](result.stdout.splitlines())
