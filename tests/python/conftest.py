import os
import sys

_BUILD = os.environ.get("HOSTCAPS_BUILD_DIR",
                        os.path.join(os.path.dirname(__file__), "..", "..", "build"))
_PACKAGE_ROOT = os.path.abspath(os.path.join(_BUILD, "python"))
if _PACKAGE_ROOT not in sys.path:
    sys.path.insert(0, _PACKAGE_ROOT)
