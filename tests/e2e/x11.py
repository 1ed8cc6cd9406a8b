"""The few X11 requests the end-to-end tests need, through libX11 with ctypes.

Top-level windows of a process, their map state and title, the input focus, close requests
(WM_DELETE_WINDOW, as a window manager sends it; _NET_CLOSE_WINDOW, as a panel asks the window
manager) and pixels of the screen. Under bare Xvfb
top-level windows are direct children of the root window; under a window manager they are
children of its frame windows, which are the root's children.
"""
import ctypes
import ctypes.util
import threading

_lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

IsUnmapped, IsUnviewable, IsViewable = 0, 1, 2
InputOutput = 1
ClientMessage = 33
NoEventMask = 0
SubstructureNotifyMask = 1 << 19
SubstructureRedirectMask = 1 << 20
ZPixmap = 2
AnyPropertyType = 0


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int),
        ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", Window),
        ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int),
        ("all_event_masks", ctypes.c_long), ("your_event_mask", ctypes.c_long),
        ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
        ("screen", ctypes.c_void_p),
    ]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XImage(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
        ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
    ]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

_lib.XOpenDisplay.restype = ctypes.c_void_p
_lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_lib.XDefaultRootWindow.restype = Window
_lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_lib.XInternAtom.restype = Atom
_lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_lib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                            ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_lib.XFree.argtypes = [ctypes.c_void_p]
_lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_lib.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, Atom,
    ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_lib.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
_lib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_lib.XGetImage.restype = ctypes.POINTER(XImage)
_lib.XGetImage.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_lib.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
_lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, Window, Window, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(Window)]
_lib.XGetAtomName.restype = ctypes.c_void_p
_lib.XGetAtomName.argtypes = [ctypes.c_void_p, Atom]
_lib.XSetErrorHandler.restype = ctypes.c_void_p
_lib.XSetErrorHandler.argtypes = [_ErrorHandler]


# A window may vanish between two requests; the default handler would end the process.
@_ErrorHandler
def _ignore_errors(_display, _event):
    return 0


_lib.XSetErrorHandler(_ignore_errors)


class Display:
    """One connection to $DISPLAY, or to the display named; use from one thread at a time. Close
    it before its server ends: Xlib ends the process when a request finds the server gone."""

    def __init__(self, name=None):
        self._lock = threading.Lock()
        self._dpy = _lib.XOpenDisplay(name.encode() if name else None)
        if not self._dpy:
            raise RuntimeError("cannot open the X display %s" % (name or ""))
        self.root = _lib.XDefaultRootWindow(self._dpy)
        self._atoms = {}

    def close(self):
        if self._dpy:
            _lib.XCloseDisplay(self._dpy)
            self._dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = _lib.XInternAtom(self._dpy, name.encode(), 0)
        return self._atoms[name]

    def _property(self, window, name, kind):
        actual_type, actual_format = Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        status = _lib.XGetWindowProperty(self._dpy, window, self.atom(name), 0, 4096, 0, kind,
                                         ctypes.byref(actual_type), ctypes.byref(actual_format),
                                         ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data:
            return None
        try:
            if actual_format.value == 32:
                # Format-32 items are C longs on the client side.
                return list(ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[:count.value])
            if actual_format.value == 8:
                return bytes(data[:count.value])
            return None
        finally:
            _lib.XFree(data)

    def children(self, window):
        with self._lock:
            root_ret, parent_ret = Window(), Window()
            children = ctypes.POINTER(Window)()
            n = ctypes.c_uint()
            if not _lib.XQueryTree(self._dpy, window, ctypes.byref(root_ret), ctypes.byref(parent_ret),
                                   ctypes.byref(children), ctypes.byref(n)):
                return []
            try:
                return [children[i] for i in range(n.value)]
            finally:
                if children:
                    _lib.XFree(children)

    def toplevels(self):
        """The root's children, and the client windows inside a window manager's frames (a frame
        carries no _NET_WM_PID of its own)."""
        found = []
        for window in self.children(self.root):
            found.append(window)
            if self.pid(window) is None:
                found.extend(self.children(window))
        return found

    def property(self, window, name):
        """A property's items (format 32: a list of ints; format 8: bytes), or None."""
        with self._lock:
            return self._property(window, name, AnyPropertyType)

    def pid(self, window):
        with self._lock:
            value = self._property(window, "_NET_WM_PID", AnyPropertyType)
        return value[0] if value else None

    def title(self, window):
        with self._lock:
            value = self._property(window, "_NET_WM_NAME", AnyPropertyType)
            if value is None:
                value = self._property(window, "WM_NAME", AnyPropertyType)
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else None

    def attributes(self, window):
        """XWindowAttributes, or None when the window does not exist (any more)."""
        with self._lock:
            attrs = XWindowAttributes()
            if not _lib.XGetWindowAttributes(self._dpy, window, ctypes.byref(attrs)):
                return None
            return attrs

    def exists(self, window):
        return self.attributes(window) is not None

    def is_viewable(self, window):
        attrs = self.attributes(window)
        return attrs is not None and attrs.map_state == IsViewable

    def windows_of(self, pid, title=None):
        """Top-level windows that carry _NET_WM_PID = pid (and the exact title, when given).
        GDK's client-leader window (input-only, never mapped) is not one of them, nor is an XEmbed
        plug (the status-bar icon's fallback when no panel takes it)."""
        found = []
        for window in self.toplevels():
            if self.pid(window) != pid:
                continue
            attrs = self.attributes(window)
            if attrs is None or attrs.class_ != InputOutput:
                continue
            with self._lock:
                if self._property(window, "_XEMBED_INFO", AnyPropertyType) is not None:
                    continue
            if title is not None and self.title(window) != title:
                continue
            found.append(window)
        return found

    def focus(self):
        with self._lock:
            window, revert = Window(), ctypes.c_int()
            _lib.XGetInputFocus(self._dpy, ctypes.byref(window), ctypes.byref(revert))
            return window.value

    def _client_message(self, window, message_type, data, destination=None, mask=NoEventMask):
        """Sends a format-32 client message about window to destination (the window itself by default)."""
        with self._lock:
            event = XEvent()
            event.xclient.type = ClientMessage
            event.xclient.window = window
            event.xclient.message_type = self.atom(message_type)
            event.xclient.format = 32
            for i, item in enumerate(data):
                event.xclient.data[i] = item
            _lib.XSendEvent(self._dpy, window if destination is None else destination, 0, mask, ctypes.byref(event))
            _lib.XSync(self._dpy, 0)

    def send_delete(self, window):
        """What a window manager sends when the user clicks the close button."""
        self._client_message(window, "WM_PROTOCOLS", [self.atom("WM_DELETE_WINDOW"), 0])  # CurrentTime

    def send_net_close(self, window):
        """What a panel's window list or a task switcher sends: _NET_CLOSE_WINDOW to the root
        window, and the window manager then asks the window to close."""
        # No timestamp (CurrentTime), and 2: from a pager (the user asked).
        self._client_message(window, "_NET_CLOSE_WINDOW", [0, 2], destination=self.root,
                             mask=SubstructureRedirectMask | SubstructureNotifyMask)

    def change_wm_state(self, window, add, state):
        """Asks the window manager to add (or remove) a _NET_WM_STATE_* state, as a pager or a
        window's own menu does (a client message to the root window)."""
        # _NET_WM_STATE_ADD / _REMOVE, the state, no second state, and 2: from a pager (the user asked).
        self._client_message(window, "_NET_WM_STATE", [1 if add else 0, self.atom("_NET_WM_STATE_" + state), 0, 2],
                             destination=self.root, mask=SubstructureRedirectMask | SubstructureNotifyMask)

    def wm_states(self, window):
        """The window's _NET_WM_STATE as names without the prefix ("FULLSCREEN", ...)."""
        atoms = self.property(window, "_NET_WM_STATE") or []
        names = []
        for atom in atoms:
            with self._lock:
                name = _lib.XGetAtomName(self._dpy, atom)
            if name:
                text = ctypes.string_at(name).decode()
                _lib.XFree(name)
                names.append(text[len("_NET_WM_STATE_"):] if text.startswith("_NET_WM_STATE_") else text)
        return names

    def root_position(self, window):
        with self._lock:
            x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
            _lib.XTranslateCoordinates(self._dpy, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                       ctypes.byref(child))
            return x.value, y.value

    def pixels(self, window, x, y, width, height):
        """RGB rows of a rectangle of the window as it is on screen: a list of bytes, 3 per pixel."""
        with self._lock:
            image = _lib.XGetImage(self._dpy, window, x, y, width, height, 0xFFFFFFFF, ZPixmap)
            if not image:
                return None
            try:
                img = image.contents
                if img.bits_per_pixel != 32:
                    raise RuntimeError("unexpected image format: %d bits per pixel" % img.bits_per_pixel)
                raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
                rows = []
                for row in range(img.height):
                    line = raw[row * img.bytes_per_line: row * img.bytes_per_line + img.width * 4]
                    rgb = bytearray(img.width * 3)
                    rgb[0::3] = line[2::4]  # ZPixmap, little-endian BGRX
                    rgb[1::3] = line[1::4]
                    rgb[2::3] = line[0::4]
                    rows.append(bytes(rgb))
                return rows
            finally:
                _lib.XDestroyImage(image)
