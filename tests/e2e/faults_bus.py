"""A session bus of its own for one test, without service activation: a name whose owner has gone
stays gone (on the test's ordinary bus, asking for the Secret Service would start a new
gnome-keyring-daemon behind the test's back)."""
import os
import subprocess
from unittest import mock

from harness import stop_process, wait_for

_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    """dbus-daemon on a socket in folder; address is its DBUS_SESSION_BUS_ADDRESS."""

    def __init__(self, folder):
        socket_path = os.path.join(folder, "bus")
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(_CONFIG % socket_path)
        self.address = "unix:path=" + socket_path
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(socket_path) or self.proc.poll() is not None, 30, interval=0.05,
                 what="the private session bus")
        if self.proc.poll() is not None:
            raise RuntimeError("dbus-daemon ended at once (status %s)" % self.proc.returncode)

    def stop(self):
        stop_process(self.proc)


def use_private_bus(case, folder):
    """Gives the test case a PrivateBus in folder for the rest of the test: every process it starts
    from now on (the services, the application, dbus-send) uses that bus."""
    bus = PrivateBus(folder)
    case.addCleanup(bus.stop)
    environment = mock.patch.dict(os.environ, {"DBUS_SESSION_BUS_ADDRESS": bus.address})
    environment.start()
    case.addCleanup(environment.stop)
    return bus
