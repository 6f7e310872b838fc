"""X servers that misbehave, for the display tests, each run as a process of
its own (a call that holds the interpreter lock must not stop them):

    python3 xproxy.py proxy LISTEN TARGET PLANS
        A proxy on the unix socket LISTEN in front of the X server socket
        TARGET. Connection i follows PLANS[i] (JSON: a list of
        [side, at, action] or null; side "client" for what goes to the
        client, "server" for what goes to the server; action "close",
        "stall", "garbage" or "flood": from byte `at` on, an endless stream
        of events instead of the server's bytes); later connections pass
        through. After each
        connection it prints one JSON line: the offsets and sizes of the
        messages that went each way.

    python3 xproxy.py silent unix PATH | silent tcp PORT
        Accepts every connection and never answers.

    python3 xproxy.py wlflood PATH
        A Wayland compositor on the socket PATH that answers a client's
        first requests with an endless stream of wl_registry.global events
        for an interface no client binds (the client's sync is never
        answered).

    python3 xproxy.py wloutputs PATH OUTPUTS
        A Wayland compositor on the socket PATH that announces the
        wl_output globals OUTPUTS lists (JSON: a list of objects with
        "name", "x", "width", "height", "refresh" in mHz, "scale" and
        "announced", how many times the global is announced) and sends each
        output's geometry, current mode, scale, name and done when it is
        bound; it answers every sync.

Both print "ready" once they listen and end on SIGTERM.
"""

import json
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time


def client_messages(data):
    """(offset, size) of the set-up request and each request."""
    spans = []
    if len(data) < 12:
        return spans
    name_len, data_len = struct.unpack_from("=HH", data, 6)
    setup = 12 + (name_len + 3) // 4 * 4 + (data_len + 3) // 4 * 4
    spans.append((0, setup))
    at = setup
    while at + 4 <= len(data):
        size = 4 * struct.unpack_from("=H", data, at + 2)[0]
        if size == 0 or at + size > len(data):
            break
        spans.append((at, size))
        at += size
    return spans


def _server_message_size(data, at, setup):
    if setup:
        return None if len(data) - at < 8 else 8 + 4 * struct.unpack_from("=H", data, at + 6)[0]
    if len(data) - at < 32:
        return None
    if data[at] == 1 or data[at] & 0x7F == 35:
        return 32 + 4 * struct.unpack_from("=I", data, at + 4)[0]
    return 32


def server_messages(data):
    """(offset, size) of the set-up reply and each reply, event or error."""
    spans = []
    at = 0
    while at < len(data):
        size = _server_message_size(data, at, not spans)
        if size is None or at + size > len(data):
            break
        spans.append((at, size))
        at += size
    return spans


def _noise(seed):
    state = seed
    while True:
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        yield state >> 24


def _big_send_buffer(peer):
    """An 8 MiB send buffer, so that the peer never finds its input empty."""
    for option in (getattr(socket, "SO_SNDBUFFORCE", 32), socket.SO_SNDBUF):
        try:
            peer.setsockopt(socket.SOL_SOCKET, option, 8 << 20)
            return
        except OSError:
            pass


def flood(peer):
    """Sends events (KeymapNotify, 32 bytes each) until the peer goes away."""
    _big_send_buffer(peer)
    events = bytes([11] + [0] * 31) * 2048
    try:
        while True:
            peer.sendall(events)
    except OSError:
        pass


def relay(client, target, plan):
    """Forwards one connection, following the plan; returns the bytes that went each way."""
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.connect(target)
    sent = {"server": bytearray(), "client": bytearray()}
    stalled = {"server": False, "client": False}
    noise = _noise(0x9E3779B9)
    peers = {"server": server, "client": client}

    def passes(side, data):
        """False when the connection is to be closed."""
        record = sent[side]
        if stalled[side]:
            return True
        if plan is None or plan[0] != side:
            record.extend(data)
            peers[side].sendall(data)
            return True
        at, action = plan[1], plan[2]
        if action == "garbage":
            out = bytearray(data)
            for i in range(len(out)):
                if len(record) + i >= at:
                    out[i] = next(noise)
            record.extend(out)
            peers[side].sendall(out)
            return True
        room = max(0, at - len(record))
        now = data[:room]
        record.extend(now)
        if now:
            peers[side].sendall(now)
        if len(now) == len(data):
            return True
        if action == "close":
            return False
        if action == "flood":
            flood(peers[side])
        stalled[side] = True
        return True

    try:
        while True:
            ready, _, _ = select.select([client, server], [], [])
            if client in ready:
                data = client.recv(65536)
                if not data or not passes("server", data):
                    break
            if server in ready:
                data = server.recv(65536)
                if not data or not passes("client", data):
                    break
    except OSError:
        pass
    finally:
        server.close()
        client.close()
    return sent


def run_proxy(listen, target, plans):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(listen)
    listener.listen(16)
    print("ready", flush=True)
    index = 0
    try:
        while True:
            client, _ = listener.accept()
            plan = plans[index] if index < len(plans) else None
            index += 1
            sent = relay(client, target, plan)
            print(json.dumps({"server": client_messages(bytes(sent["server"])),
                              "client": server_messages(bytes(sent["client"])),
                              "bytes": {side: len(data) for side, data in sent.items()}}), flush=True)
    finally:
        listener.close()
        os.unlink(listen)


def run_silent(kind, where):
    if kind == "unix":
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(where)
    else:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(where)))
    listener.listen(16)
    print("ready", flush=True)
    held = []
    try:
        while True:
            connection, _ = listener.accept()
            held.append(connection)
    finally:
        if kind == "unix":
            os.unlink(where)


def run_wlflood(path):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    print("ready", flush=True)
    name = b"hostcaps_ignored_interface\0"
    name += b"\0" * (-len(name) % 4)
    body = struct.pack("=I", 0) + struct.pack("=I", len(name.rstrip(b"\0")) + 1) + name + struct.pack("=I", 1)
    try:
        while True:
            connection, _ = listener.accept()
            connection.recv(4096)  # get_registry (new id 2) and sync
            events = bytearray()
            for n in range(1, 2049):
                args = struct.pack("=I", n) + body[4:]
                events += struct.pack("=II", 2, (8 + len(args)) << 16 | 0) + args
            _big_send_buffer(connection)
            try:
                while True:
                    connection.sendall(events)
            except OSError:
                pass
            connection.close()
    finally:
        os.unlink(path)


def _wl_string(text):
    data = text.encode("utf-8") + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


def _wl_event(target, opcode, args):
    return struct.pack("=II", target, (8 + len(args)) << 16 | opcode) + args


def _wl_session(connection, outputs):
    """One client: globals on get_registry, each output's events on its
    bind, a done (and the id's deletion) on every sync."""
    pending = b""
    registry = None
    bound = {}
    while True:
        data = connection.recv(65536)
        if not data:
            return
        pending += data
        while len(pending) >= 8:
            target, word = struct.unpack_from("=II", pending)
            size, opcode = word >> 16, word & 0xFFFF
            if size < 8 or len(pending) < size:
                break
            body, pending = pending[8:size], pending[size:]
            reply = b""
            if target == 1 and opcode == 1:  # wl_display.get_registry
                (registry,) = struct.unpack_from("=I", body)
                for index, output in enumerate(outputs):
                    announce = _wl_event(registry, 0, struct.pack("=I", index + 1) + _wl_string("wl_output")
                                         + struct.pack("=I", 4))
                    reply += announce * output.get("announced", 1)
            elif target == 1 and opcode == 0:  # wl_display.sync
                (callback,) = struct.unpack_from("=I", body)
                reply += _wl_event(callback, 0, struct.pack("=I", 1)) + _wl_event(1, 1, struct.pack("=I", callback))
            elif target == registry and opcode == 0:  # wl_registry.bind(name, interface, version, id)
                (name, length) = struct.unpack_from("=II", body)
                at = 8 + length + (-length % 4)
                version, new_id = struct.unpack_from("=II", body, at)
                output = outputs[name - 1]
                bound[new_id] = output
                reply += _wl_event(new_id, 0, struct.pack("=iiiii", output.get("x", 0), 0, 300, 200, 0)
                                   + _wl_string("make") + _wl_string("model") + struct.pack("=i", 0))
                reply += _wl_event(new_id, 1, struct.pack("=Iiii", 3, output["width"], output["height"],
                                                          output.get("refresh", 60000)))
                if version >= 2:
                    reply += _wl_event(new_id, 3, struct.pack("=i", output.get("scale", 1)))
                if version >= 4:
                    reply += _wl_event(new_id, 4, _wl_string(output["name"]))
                if version >= 2:
                    reply += _wl_event(new_id, 2, b"")
            if reply:
                connection.sendall(reply)


def run_wloutputs(path, outputs):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    print("ready", flush=True)
    try:
        while True:
            connection, _ = listener.accept()
            _big_send_buffer(connection)
            try:
                _wl_session(connection, outputs)
            except OSError:
                pass
            connection.close()
    finally:
        os.unlink(path)


def main(argv):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if argv[1] == "proxy":
        run_proxy(argv[2], argv[3], json.loads(argv[4]))
    elif argv[1] == "silent":
        run_silent(argv[2], argv[3])
    elif argv[1] == "wlflood":
        run_wlflood(argv[2])
    elif argv[1] == "wloutputs":
        run_wloutputs(argv[2], json.loads(argv[3]))
    return 0


# ---- helpers for the tests -------------------------------------------------

def end_process(process):
    """Asks a helper or server process to end, then makes it, and reaps it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def server_env():
    """The environment for the servers and tools the tests start: the tests'
    own, without a preloaded sanitizer runtime (that is for the processes
    that load the module)."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def read_display_number(read_end, seconds):
    """What a server writes to its -displayfd pipe until the line ends, the
    writer closes it or the seconds pass (b"" or part of a number then); the
    pipe is closed."""
    number = b""
    try:
        deadline = time.monotonic() + seconds
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                break
            number += chunk
    finally:
        os.close(read_end)
    return number


class DisplayNumber(object):
    """A display number held with the X servers' lock file, so that no Xvfb takes it."""

    def __init__(self):
        os.makedirs("/tmp/.X11-unix", exist_ok=True)
        self.number = None
        for offset in range(600):
            n = 300 + (os.getpid() + offset) % 600
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                continue
            try:
                fd = os.open("/tmp/.X%d-lock" % n, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
            except OSError:
                continue
            os.write(fd, b"%10d\n" % os.getpid())
            os.close(fd)
            self.number = n
            break
        if self.number is None:
            raise RuntimeError("no free display number")
        self.socket_path = "/tmp/.X11-unix/X%d" % self.number
        self.name = ":%d" % self.number

    def release(self):
        for path in (self.socket_path, "/tmp/.X%d-lock" % self.number):
            try:
                os.unlink(path)
            except OSError:
                pass


class Helper(object):
    """This file run as a process with the given arguments; stopped by stop()."""

    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + [str(a) for a in args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                                        env=server_env())
        if self.process.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("helper did not start: %r" % (args,))

    def line(self):
        """The next line the helper prints (a session's messages for a proxy)."""
        return json.loads(self.process.stdout.readline())

    def stop(self):
        end_process(self.process)
        self.process.stdout.close()


class Proxy(Helper):
    def __init__(self, target_socket, plans=()):
        self.display = DisplayNumber()
        try:
            Helper.__init__(self, "proxy", self.display.socket_path, target_socket, json.dumps(list(plans)))
        except Exception:
            self.display.release()
            raise
        self.name = self.display.name

    def stop(self):
        Helper.stop(self)
        self.display.release()


class WaylandFlood(Helper):
    def __init__(self, folder):
        self.folder = folder
        self.socket = "hostcaps-flood"
        Helper.__init__(self, "wlflood", os.path.join(folder, self.socket))


class WaylandOutputs(Helper):
    def __init__(self, folder, outputs):
        self.folder = folder
        self.socket = "hostcaps-outputs"
        Helper.__init__(self, "wloutputs", os.path.join(folder, self.socket), json.dumps(outputs))


class SilentServer(Helper):
    def __init__(self, kind):
        self.display = DisplayNumber()
        where = self.display.socket_path if kind == "unix" else 6000 + self.display.number
        try:
            Helper.__init__(self, "silent", kind, where)
        except Exception:
            self.display.release()
            raise
        self.name = self.display.name if kind == "unix" else "127.0.0.1:%d" % self.display.number

    def stop(self):
        Helper.stop(self)
        self.display.release()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
