"""Xorg with the dummy video driver, for the display tests and the
benchmark: a real X server with as many monitors as xrandr enables, started
with a configuration of its own on a display number it picks itself (no
tty, no input devices), ended (and its folder removed) by stop()."""

import os
import shutil
import subprocess
import tempfile

import xproxy

XORG = shutil.which("Xorg")
XRANDR = shutil.which("xrandr")
DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so"


def installed():
    """Whether Xorg, its dummy driver and xrandr are there."""
    return bool(XORG and XRANDR and os.path.exists(DUMMY_DRIVER))


_XORG_CONFIG = """
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 8192 4096
  EndSubSection
EndSection
"""


class DummyXorg(object):
    """Xorg with the dummy video driver and a configuration of its own, on a
    display number it picks itself; no tty, no input devices."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="hostcaps-xorg-")
        config = os.path.join(self.folder, "xorg.conf")
        with open(config, "w") as f:
            f.write(_XORG_CONFIG)
        os.mkdir(os.path.join(self.folder, "conf.d"))
        read_end, write_end = os.pipe()
        command = [XORG, "-config", config, "-configdir", os.path.join(self.folder, "conf.d"), "-noreset",
                   "-nolisten", "tcp", "-logfile", os.path.join(self.folder, "log"), "-displayfd", str(write_end)]
        self.process = subprocess.Popen(command, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=xproxy.server_env())
        os.close(write_end)
        number = xproxy.read_display_number(read_end, 30)
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError("Xorg did not start")
        self.name = ":%d" % int(number)

    def xrandr(self, *args):
        return subprocess.run([XRANDR, "-display", self.name] + list(args), check=True, capture_output=True,
                              text=True, env=xproxy.server_env()).stdout

    def stop(self):
        xproxy.end_process(self.process)
        shutil.rmtree(self.folder, ignore_errors=True)




def four_monitors(server):
    """DUMMY0 1280x1024 at (0, 0), the primary DUMMY1 1920x1080 beside it,
    an interlaced 1024x768 at (3200, 0) and an 800x600 at (300, 1024) with
    its physical size set as a RandR 1.5 monitor."""
    server.xrandr("--newmode", "hc1024i", "44.9", "1024", "1032", "1208", "1264", "768", "768", "776", "817",
                  "Interlace")
    server.xrandr("--newmode", "hc800", "17.0", "800", "824", "904", "1008", "600", "601", "604", "612")
    server.xrandr("--addmode", "DUMMY1", "1920x1080")
    server.xrandr("--addmode", "DUMMY2", "hc1024i")
    server.xrandr("--addmode", "DUMMY3", "hc800")
    server.xrandr("--output", "DUMMY0", "--mode", "1280x1024", "--pos", "0x0",
                  "--output", "DUMMY1", "--mode", "1920x1080", "--pos", "1280x0", "--primary",
                  "--output", "DUMMY2", "--mode", "hc1024i", "--pos", "3200x0",
                  "--output", "DUMMY3", "--mode", "hc800", "--pos", "300x1024")
    server.xrandr("--setmonitor", "HC-SMALL", "800/212x600/159+300+1024", "DUMMY3")
