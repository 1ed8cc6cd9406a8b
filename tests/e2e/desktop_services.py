"""Stand-ins for the desktop's session-bus services, recording what the application sends them.

Run as a script (it needs python3-gi, which the test's own interpreter may lack), it owns
- org.freedesktop.Notifications: records every Notify call; with --hang-notifications it never
  answers one (a server that hangs);
- org.kde.StatusNotifierWatcher: records the items that register, then reads each item's Title,
  IconName, IconThemePath and its menu (com.canonical.dbusmenu GetLayout, with each line's
  shortcut) every 100 ms and records every change;
and records every com.canonical.Unity.LauncherEntry Update signal on the bus. Each record is one
JSON line in the log file; the first is {"event": "ready"} once both names are owned.

In the test, DesktopServices starts the script and reads the log.
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest


NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


# ---------------------------------------------------------------- the service process

def json_recorder(log_path):
    """record(event, **fields): appends the event as one JSON line, with the time, to the log."""
    log = open(log_path, "a", buffering=1)

    def record(event, **fields):
        log.write(json.dumps(dict(fields, event=event, at=time.time())) + "\n")
    return record


def own_name_and_run(bus, name, record, on_command=None, **ready_fields):
    """Owns `name` on `bus` and runs the main loop until the name is lost. "ready" (with the
    connection's unique name and `ready_fields`) is recorded once the name is owned, "name-lost" when
    it goes. With `on_command`, each JSON line of standard input is handed to it on the main loop."""
    from gi.repository import Gio, GLib

    loop = GLib.MainLoop()

    def acquired(_conn, _name):
        record("ready", unique_name=bus.get_unique_name(), **ready_fields)

    def lost(_conn, lost_name):
        record("name-lost", name=lost_name)
        loop.quit()

    def read_commands():
        for line in sys.stdin:
            if line.strip():
                GLib.idle_add(on_command, json.loads(line))

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    if on_command is not None:
        threading.Thread(target=read_commands, daemon=True).start()
    loop.run()


def serve(log_path, hang_notifications=False):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    record = json_recorder(log_path)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()
    items = []  # (bus name, object path)
    unanswered = []  # Notify calls held without an answer
    snapshots = {}  # item -> last recorded snapshot

    def notifications_call(conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("e2e", "vemra-tests", "1", "1.2")))
        elif method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            record("notification", app_name=app_name, summary=summary, body=body, icon=icon,
                   hints=sorted(hints.keys()), answered=not hang_notifications)
            if hang_notifications:
                unanswered.append(invocation)
                return
            notifications_call.next_id += 1
            invocation.return_value(GLib.Variant("(u)", (notifications_call.next_id,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
    notifications_call.next_id = 0

    def watcher_call(conn, sender, path, iface, method, params, invocation):
        (service,) = params.unpack()
        if method == "RegisterStatusNotifierItem":
            # Either a bus name (the item at the usual path) or an object path on the caller.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            if item not in items:
                items.append(item)
            record("item-registered", service=service, sender=sender)
        invocation.return_value(None)

    def watcher_property(conn, sender, path, iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", ["%s%s" % item for item in items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def labels(layout):
        """[(label, enabled, visible)] of the menu's items, depth first; separators skipped."""
        _id, props, children = layout
        out = []
        if props.get("type") != "separator" and "label" in props:
            out.append([props["label"], props.get("enabled", True), props.get("visible", True)])
        for child in children:
            out.extend(labels(child))
        return out

    def shortcuts(layout):
        """{label: shortcut} of the menu's items that carry one, a shortcut being the dbusmenu
        list of key combinations, each a list of modifiers and then the key."""
        _id, props, children = layout
        out = {}
        if "shortcut" in props and "label" in props:
            out[props["label"]] = [list(keys) for keys in props["shortcut"]]
        for child in children:
            out.update(shortcuts(child))
        return out

    def read(name, path, iface, prop):
        reply = bus.call_sync(name, path, "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", (iface, prop)), GLib.VariantType("(v)"),
                              Gio.DBusCallFlags.NONE, 2000, None)
        return reply.unpack()[0]

    def poll():
        for item in list(items):
            name, path = item
            try:
                iface = "org.kde.StatusNotifierItem"
                title = read(name, path, iface, "Title")
                icon_name = read(name, path, iface, "IconName")
                icon_theme_path = read(name, path, iface, "IconThemePath")
                menu_path = read(name, path, iface, "Menu")
                reply = bus.call_sync(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                      GLib.Variant("(iias)", (0, -1, [])), None,
                                      Gio.DBusCallFlags.NONE, 2000, None)
                _revision, layout = reply.unpack()
                snapshot = {"title": title, "icon_name": icon_name, "icon_theme_path": icon_theme_path,
                            "items": labels(layout), "shortcuts": shortcuts(layout)}
            except GLib.Error as error:
                snapshot = {"error": error.message}
            if snapshots.get(item) != snapshot:
                snapshots[item] = snapshot
                record("item", name=name, path=path, **snapshot)
        return True

    def launcher_update(conn, sender, path, iface, signal, params):
        app_uri, properties = params.unpack()
        record("badge", app_uri=app_uri, properties=properties, sender=sender)

    bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                         Gio.DBusSignalFlags.NONE, launcher_update)
    notifications_info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
    watcher_info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    bus.register_object("/org/freedesktop/Notifications", notifications_info, notifications_call, None, None)
    bus.register_object("/StatusNotifierWatcher", watcher_info, watcher_call, watcher_property, None)

    owned = set()

    def acquired(_conn, name):
        owned.add(name)
        if len(owned) == 2:
            record("ready")

    def lost(_conn, name):
        record("name-lost", name=name)
        loop.quit()

    for name in ("org.freedesktop.Notifications", "org.kde.StatusNotifierWatcher"):
        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)
    GLib.timeout_add(100, poll)
    loop.run()


# ---------------------------------------------------------------- the test's side

def python_with_gi():
    for candidate in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
        if candidate and subprocess.run([candidate, "-c", "import gi"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0:
            return candidate
    return None


class ServiceProcess:
    """A stand-in service script started with python3-gi, recording JSON lines to a log file; the
    first line is {"event": "ready"} once it owns its names. With control=True the test writes
    commands to its standard input (send())."""

    script = os.path.abspath(__file__)

    def __init__(self, log_path, arguments=(), control=False):
        self.log_path = log_path
        self.arguments = list(arguments)
        self.control = control
        self.proc = None

    def start(self, timeout):
        python = python_with_gi()
        if python is None:
            raise unittest.SkipTest("python3-gi is missing (scripts/setup installs it)")
        self._stderr = open(self.log_path + ".stderr", "wb")
        self.proc = subprocess.Popen([python, self.script, self.log_path, *self.arguments],
                                     stdin=subprocess.PIPE if self.control else subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self._stderr)
        deadline = time.monotonic() + timeout
        while not self.events("ready"):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("%s did not start: %s" % (os.path.basename(self.script), self.stderr()))
            time.sleep(0.05)

    def send(self, command):
        """Writes one command (a JSON object) to the service's standard input."""
        self.proc.stdin.write((json.dumps(command) + "\n").encode())
        self.proc.stdin.flush()

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        if self.proc is not None:
            if self.proc.stdin is not None:
                self.proc.stdin.close()
            self._stderr.close()

    def stderr(self):
        try:
            with open(self.log_path + ".stderr", "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def events(self, kind=None):
        try:
            with open(self.log_path) as f:
                lines = [json.loads(line) for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [e for e in lines if kind is None or e["event"] == kind]


class DesktopServices(ServiceProcess):
    """The service process on the test's session bus and what it recorded."""

    def __init__(self, folder, hang_notifications=False):
        super().__init__(os.path.join(folder, "desktop-services.jsonl"),
                         ["--hang-notifications"] if hang_notifications else [])

    def latest_item(self):
        items = self.events("item")
        return items[-1] if items else None


if __name__ == "__main__":
    serve(sys.argv[1], hang_notifications="--hang-notifications" in sys.argv[2:])
