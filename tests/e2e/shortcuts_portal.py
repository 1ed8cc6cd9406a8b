"""A stand-in for the desktop's global-shortcuts portal, recording what the application asks of it.

Run as a script (it needs python3-gi), it owns org.freedesktop.portal.Desktop and serves
org.freedesktop.portal.GlobalShortcuts (version 1) at /org/freedesktop/portal/desktop:
CreateSession, BindShortcuts and ListShortcuts each answer with a request object path and then
send that request's Response signal, as the desktop's portal does; a session is an
org.freedesktop.portal.Session object that the caller may Close. With --refuse every
BindShortcuts is answered with code 2 (the user or the desktop refused).

Each call is one JSON line in the log file (the first is {"event": "ready"} once the name is
owned). The test writes commands to the script's standard input, one JSON object a line:
  {"signal": "Activated" | "Deactivated", "shortcut": id,
   "session": "app" (the session the application created) or any other object path,
   "from": "portal" (the portal's own connection) | "other" (a second connection to the bus)}
  {"signal": "ShortcutsChanged", "shortcuts": [id, ...], "session": ..., "from": ...}: the desktop
   changed which shortcuts the session holds (the user rebound or removed one);
  {"signal": "Closed", "session": ..., "from": ...}: the desktop ended the session
   (org.freedesktop.portal.Session.Closed from the session's object); the portal forgets it;
and each is recorded as {"event": "emitted", ...} once it has been sent. A signal from "other"
has reached the bus before the next command is handled, so the application sees the commands'
signals in the order they were written.

In the test, ShortcutsPortal (below) starts the script, sends it commands and reads the log.
"""
import os
import sys
import time

from desktop_services import ServiceProcess, json_recorder, own_name_and_run

BUS_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
INTERFACE = "org.freedesktop.portal.GlobalShortcuts"
REFUSED = 2
# How the stand-in describes the trigger it bound, as a desktop shows it to the user.
TRIGGER_DESCRIPTION = "Alt+Shift+Space"

PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/><arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/><arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def caller_path_element(sender):
    """The caller's unique name as the portal puts it in object paths: ":1.42" -> "1_42"."""
    return sender.lstrip(":").replace(".", "_")


# ---------------------------------------------------------------- the service process

def serve(log_path, refuse=False):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib

    record = json_recorder(log_path)

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
    other = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    sessions = {}  # session path -> {"owner": unique name, "registration": id, "bound": [...]}
    counter = [0]
    session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]

    def token(options, key):
        counter[0] += 1
        value = options.get(key)
        return value if isinstance(value, str) and value else "t%d" % counter[0]

    def request_path(sender, options):
        return "%s/request/%s/%s" % (PORTAL_PATH, caller_path_element(sender), token(options, "handle_token"))

    def respond(sender, request, code, results):
        bus.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (code, results)))
        bus.flush_sync(None)
        record("Response", destination=sender, request=request, code=code, results=sorted(results))

    def session_call(conn, sender, path, iface, method, params, invocation):
        session = sessions.get(path)
        record("Close", sender=sender, session=path, known=bool(session and session["owner"] == sender))
        if session and session["owner"] == sender:
            bus.unregister_object(session["registration"])
            del sessions[path]
        invocation.return_value(None)

    def session_property(conn, sender, path, iface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def owned_session(sender, path):
        session = sessions.get(path)
        return session if session and session["owner"] == sender else None

    def described(shortcuts):
        return [{"id": shortcut_id, "description": info.get("description"),
                 "preferred_trigger": info.get("preferred_trigger"), "keys": sorted(info)}
                for shortcut_id, info in shortcuts]

    def bound_variant(bound):
        return GLib.Variant("a(sa{sv})", [
            (shortcut_id, {"description": GLib.Variant("s", description or ""),
                           "trigger_description": GLib.Variant("s", TRIGGER_DESCRIPTION)})
            for shortcut_id, description in bound])

    def portal_call(conn, sender, path, iface, method, params, invocation):
        if method == "CreateSession":
            (options,) = params.unpack()
            request = request_path(sender, options)
            session = "%s/session/%s/%s" % (PORTAL_PATH, caller_path_element(sender),
                                             token(options, "session_handle_token"))
            record("CreateSession", sender=sender, options=sorted(options), request=request, session=session)
            if session in sessions:
                invocation.return_dbus_error("org.freedesktop.portal.Error.Failed", "the session exists")
                return
            registration = bus.register_object(session, session_info, session_call, session_property, None)
            sessions[session] = {"owner": sender, "registration": registration, "bound": []}
            invocation.return_value(GLib.Variant("(o)", (request,)))
            # The portal documents session_handle as a string ("s"), kept so for old callers.
            respond(sender, request, 0, {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session_path, shortcuts, parent_window, options = params.unpack()
            session = owned_session(sender, session_path)
            record("BindShortcuts", sender=sender, session=session_path, known_session=session is not None,
                   shortcuts=described(shortcuts), parent_window=parent_window, options=sorted(options))
            if session is None:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Invalid session")
                return
            request = request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (request,)))
            if refuse:
                respond(sender, request, REFUSED, {})
                return
            session["bound"] = [(shortcut_id, info.get("description")) for shortcut_id, info in shortcuts]
            respond(sender, request, 0, {"shortcuts": bound_variant(session["bound"])})
        elif method == "ListShortcuts":
            session_path, options = params.unpack()
            session = owned_session(sender, session_path)
            record("ListShortcuts", sender=sender, session=session_path, known_session=session is not None)
            if session is None:
                invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "Invalid session")
                return
            request = request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (request,)))
            respond(sender, request, 0, {"shortcuts": bound_variant(session["bound"])})

    def portal_property(conn, sender, path, iface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def emit(command):
        """Sends the signal a command asks for; the "other" connection's signal has been routed by
        the bus once its round trip to the bus returns."""
        owners = [(path, s["owner"]) for path, s in sessions.items()]
        if not owners:
            record("emit-failed", reason="no session", command=command)
            return False
        app_session, owner = owners[-1]
        session = app_session if command.get("session", "app") == "app" else command["session"]
        connection = other if command.get("from", "portal") == "other" else bus
        if command["signal"] == "Closed":
            connection.emit_signal(owner, session, "org.freedesktop.portal.Session", "Closed",
                                   GLib.Variant("(a{sv})", ({},)))
            if connection is bus and session in sessions:
                bus.unregister_object(sessions.pop(session)["registration"])
        elif command["signal"] == "ShortcutsChanged":
            shortcuts = [(shortcut_id, {"trigger_description": GLib.Variant("s", TRIGGER_DESCRIPTION)})
                         for shortcut_id in command["shortcuts"]]
            connection.emit_signal(owner, PORTAL_PATH, INTERFACE, "ShortcutsChanged",
                                   GLib.Variant("(oa(sa{sv}))", (session, shortcuts)))
        else:
            parameters = GLib.Variant("(osta{sv})", (session, command["shortcut"],
                                                     int(time.monotonic() * 1000), {}))
            connection.emit_signal(owner, PORTAL_PATH, INTERFACE, command["signal"], parameters)
        connection.flush_sync(None)
        if connection is other:
            other.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                            None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None)
        record("emitted", signal=command["signal"], shortcut=command.get("shortcut"),
               shortcuts=command.get("shortcuts"), session=session, destination=owner,
               sender=connection.get_unique_name())
        return False

    portal_info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0]
    bus.register_object(PORTAL_PATH, portal_info, portal_call, portal_property, None)
    own_name_and_run(bus, BUS_NAME, record, on_command=emit, other=other.get_unique_name())


# ---------------------------------------------------------------- the test's side

class ShortcutsPortal(ServiceProcess):
    """The portal stand-in on the test's session bus, the signals it is asked to send and what it
    recorded."""

    script = os.path.abspath(__file__)

    def __init__(self, folder, refuse=False):
        super().__init__(os.path.join(folder, "shortcuts-portal.jsonl"), ["--refuse"] if refuse else [],
                         control=True)
        self.asked = 0

    def emit(self, signal, shortcut="quick-ask", session="app", sender="portal", shortcuts=None):
        """Asks for one signal (ShortcutsChanged lists `shortcuts`); returns the number of signals
        asked for so far."""
        command = {"signal": signal, "shortcut": shortcut, "session": session, "from": sender}
        if shortcuts is not None:
            command["shortcuts"] = list(shortcuts)
        self.send(command)
        self.asked += 1
        return self.asked

    def emitted(self):
        return self.events("emitted")

    def calls(self, method=None):
        methods = ("CreateSession", "BindShortcuts", "ListShortcuts", "Close")
        return [e for e in self.events() if e["event"] in methods and (method is None or e["event"] == method)]


if __name__ == "__main__":
    serve(sys.argv[1], refuse="--refuse" in sys.argv[2:])
