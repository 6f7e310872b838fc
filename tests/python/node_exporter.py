"""One scrape of a real node_exporter (Debian prometheus-node-exporter) with
only its textfile collector on a folder, on 127.0.0.1 at a free port; the
exporter is ended afterwards. Plain Python with no import of the package or
of pytest, so that a test's child process (in a mount namespace of its own)
can use it too."""
import socket
import subprocess
import time
import urllib.request


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def scrape(exporter, folder):
    """The text of /metrics; RuntimeError when the exporter never served it."""
    for _ in range(5):  # another process may take the free port first
        port = free_port()
        server = subprocess.Popen([exporter, "--collector.disable-defaults", "--collector.textfile",
                                   "--collector.textfile.directory=" + folder,
                                   "--web.listen-address=127.0.0.1:%d" % port],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and server.poll() is None:
                try:
                    with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=5) as answer:
                        return answer.read().decode("utf-8")
                except OSError:
                    time.sleep(0.05)
        finally:
            server.kill()
            server.wait()
    raise RuntimeError("node_exporter did not serve /metrics")
