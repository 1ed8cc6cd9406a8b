"""A real Secret Service for the end-to-end tests: gnome-keyring, unlocked, on the test's session
bus, keeping its keyring in the sandbox's home; and a look at what it holds (secret-tool)."""
import subprocess
import time

from harness import stop_process, wait_for

BUS_NAME = "org.freedesktop.secrets"


def _bus_has_owner(name):
    done = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                          capture_output=True, text=True, timeout=30)
    return done.returncode == 0 and "boolean true" in done.stdout


class Keyring:
    """gnome-keyring-daemon in the foreground (so the test can end it by its id)."""

    def __init__(self, sandbox):
        self._env = sandbox.env()
        if _bus_has_owner(BUS_NAME):
            raise RuntimeError("another Secret Service already owns %s on this bus" % BUS_NAME)
        self.proc = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                     env=self._env, cwd=sandbox.home, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(b"test")  # the new login keyring's password; it stays unlocked
        self.proc.stdin.close()
        wait_for(lambda: _bus_has_owner(BUS_NAME) or self.proc.poll() is not None, 30, interval=0.1,
                 what="the Secret Service on the session bus")
        if self.proc.poll() is not None:
            raise RuntimeError("gnome-keyring-daemon ended at once (status %s)" % self.proc.returncode)

    def stop(self):
        stop_process(self.proc)
        # The next test's daemon must be able to take the name.
        wait_for(lambda: not _bus_has_owner(BUS_NAME), 10, interval=0.1, what="the Secret Service to leave the bus")

    def items(self, service):
        """The items of the service, each a dict of its attributes and "secret"."""
        done = subprocess.run(["secret-tool", "search", "--all", "--unlock", "service", service],
                              env=self._env, capture_output=True, text=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError("secret-tool failed: %s" % done.stderr)
        # secret-tool prints each item's path, label and secret on stdout and its attributes on
        # stderr, in the same order.
        items = []
        for line in done.stdout.splitlines():
            if line.startswith("["):
                items.append({})
            elif " = " in line and items:
                key, value = line.split(" = ", 1)
                items[-1][key] = value
        attributes = [line.split(" = ", 1) for line in done.stderr.splitlines() if line.startswith("attribute.")]
        accounts = [value for key, value in attributes if key == "attribute.account"]
        if len(accounts) == len(items):
            for item, account in zip(items, accounts):
                item["account"] = account
        return items

    def wait_items(self, service, count, timeout=10.0):
        """Polls until the service holds count items (the store is written from the app's threads)."""
        deadline = time.monotonic() + timeout
        while True:
            items = self.items(service)
            if len(items) == count or time.monotonic() >= deadline:
                return items
            time.sleep(0.1)
