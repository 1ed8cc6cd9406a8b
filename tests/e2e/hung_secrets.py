"""A Secret Service that hangs: it owns org.freedesktop.secrets and never answers a call, as a hung
keyring daemon does (or one that waits for the user to type the keyring's password).

Run as a script (it needs python3-gi), it drops every method call that reaches its connection, so
each caller waits for its own time-out; each call is one JSON line {"event": "call", "member": ...}
in the log file (the first line is {"event": "ready"} once the name is owned).

In the test, HungSecretService (below) starts the script and reads the log.
"""
import os
import sys

from desktop_services import ServiceProcess, json_recorder, own_name_and_run

BUS_NAME = "org.freedesktop.secrets"


def serve(log_path):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio

    record = json_recorder(log_path)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def drop_calls(_conn, message, incoming):
        # Runs on GDBus's own thread, before any object or the Properties and Introspectable
        # interfaces would answer; a call dropped here is never answered.
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        if message.get_sender() == "org.freedesktop.DBus":
            return message
        record("call", sender=message.get_sender(), path=message.get_path(),
               interface=message.get_interface(), member=message.get_member())
        return None

    bus.add_filter(drop_calls)

    own_name_and_run(bus, BUS_NAME, record)


# ---------------------------------------------------------------- the test's side

class HungSecretService(ServiceProcess):
    """The hung Secret Service on the test's session bus and the calls it received."""

    script = os.path.abspath(__file__)

    def __init__(self, folder):
        super().__init__(os.path.join(folder, "hung-secrets.jsonl"))

    def calls(self):
        return self.events("call")


if __name__ == "__main__":
    serve(sys.argv[1])
