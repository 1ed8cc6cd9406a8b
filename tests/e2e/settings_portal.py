"""A stand-in for the desktop's Settings portal, recording what the application reads from it.

Run as a script (it needs python3-gi), it owns org.freedesktop.portal.Desktop and serves
org.freedesktop.portal.Settings at /org/freedesktop/portal/desktop with one setting,
org.freedesktop.appearance color-scheme (a "u": 0 no preference, 1 prefer dark, 2 prefer light),
as the desktop's portal does:
- ReadOne(ss) -> v: the value in one variant box (version 2 of the interface);
- Read(ss) -> v: the value in two boxes, as the older call has always answered;
- SettingChanged(ssv): sent when the test changes the value.
Options: --scheme=N, the value at start (default 0); --old, a version 1 portal without ReadOne
(the bus answers UnknownMethod for it, as an older portal's does); --hang, never answer a read
(a portal that hangs). Another setting is answered with org.freedesktop.portal.Error.NotFound.

Each call is one JSON line in the log file (the first is {"event": "ready"} once the name is
owned). The test writes commands to the script's standard input, one JSON object a line:
  {"scheme": N}: the desktop changes its preference; SettingChanged is sent, and recorded as
  {"event": "emitted", "scheme": N} once it has left for the bus.

In the test, SettingsPortal (below) starts the script, sends it commands and reads the log.
"""
import os
import sys

from desktop_services import ServiceProcess, json_recorder, own_name_and_run

BUS_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.Settings"
NAMESPACE = "org.freedesktop.appearance"
KEY = "color-scheme"

READ_ONE_XML = """
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>"""

PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>%s
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/><arg type="s" name="key"/><arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


# ---------------------------------------------------------------- the service process

def serve(log_path, scheme=0, old=False, hang=False):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    record = json_recorder(log_path)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    state = {"scheme": scheme}
    unanswered = []  # reads held without an answer

    def portal_call(conn, sender, path, iface, method, params, invocation):
        namespace, key = params.unpack()
        known = (namespace, key) == (NAMESPACE, KEY)
        record(method, sender=sender, namespace=namespace, key=key, answered=known and not hang)
        if not known:
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
        elif hang:
            unanswered.append(invocation)
        else:
            value = GLib.Variant("u", state["scheme"])
            # Read's value has always come boxed once more than ReadOne's.
            invocation.return_value(GLib.Variant("(v)", (GLib.Variant("v", value) if method == "Read" else value,)))

    def portal_property(conn, sender, path, iface, name):
        return GLib.Variant("u", 1 if old else 2) if name == "version" else None

    def change(command):
        state["scheme"] = command["scheme"]
        bus.emit_signal(None, PORTAL_PATH, INTERFACE, "SettingChanged",
                        GLib.Variant("(ssv)", (NAMESPACE, KEY, GLib.Variant("u", state["scheme"]))))
        bus.flush_sync(None)
        record("emitted", scheme=state["scheme"])
        return False

    info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML % ("" if old else READ_ONE_XML)).interfaces[0]
    bus.register_object(PORTAL_PATH, info, portal_call, portal_property, None)
    own_name_and_run(bus, BUS_NAME, record, on_command=change)


# ---------------------------------------------------------------- the test's side

class SettingsPortal(ServiceProcess):
    """The Settings portal stand-in on the test's session bus, the changes it is asked to send and
    the reads it recorded."""

    script = os.path.abspath(__file__)

    def __init__(self, folder, scheme, old=False, hang=False):
        arguments = ["--scheme=%d" % scheme] + (["--old"] if old else []) + (["--hang"] if hang else [])
        super().__init__(os.path.join(folder, "settings-portal.jsonl"), arguments, control=True)

    def change(self, scheme):
        """Asks for the desktop's preference to become `scheme`; returns how many "emitted" records
        the log holds once its SettingChanged has been sent."""
        before = len(self.emitted())
        self.send({"scheme": scheme})
        return before + 1

    def emitted(self):
        return self.events("emitted")

    def reads(self):
        return [e for e in self.events() if e["event"] in ("ReadOne", "Read")]


if __name__ == "__main__":
    options = sys.argv[2:]
    schemes = [int(o.split("=", 1)[1]) for o in options if o.startswith("--scheme=")]
    serve(sys.argv[1], scheme=schemes[-1] if schemes else 0, old="--old" in options, hang="--hang" in options)
