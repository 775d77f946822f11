"""Typed, durable access to parameter files in GLib's key-file format, from Python.

A pure-Python layer over ctypes and the C library ``libvexlo_utility.so.0``: every function here
is one call of the C API, so a write of several values is one atomic, durable write of the file,
and a read of several keys (or groups) reads one version of it.

Loading
    Importing the package loads GLib (``libglib-2.0.so.0``), the companion ``libmirelo_file.so.0``
    and the library, the first two with ``RTLD_GLOBAL``: the library names only the C library as
    needed and binds GLib's and the companion's symbols to the copies the process has loaded. The
    libraries are looked for in the directory the package was configured with, first relative to
    the package itself (so a prefix staged with ``DESTDIR`` or moved elsewhere still works), then
    by the absolute path of that directory, then by the loader's own search (``LD_LIBRARY_PATH``,
    the system's directories). ``VEXLO_LIBRARY_DIR`` in the environment names the directory to
    use instead. ``library_path`` and ``companion_path`` say what was loaded.

Types
    A read names its type with a Python type or a typed value:

    ==========================  ===================  =========================================
    Python                      C tag                range
    ==========================  ===================  =========================================
    ``bool``, ``Boolean``       ``G_TYPE_BOOLEAN``   ``true``/``false`` (also ``1``/``0``)
    ``Int``                     ``G_TYPE_INT``       -2**31 .. 2**31-1
    ``int``, ``Int64``          ``G_TYPE_INT64``     -2**63 .. 2**63-1
    ``UInt64``                  ``G_TYPE_UINT64``    0 .. 2**64-1
    ``float``, ``Double``       ``G_TYPE_DOUBLE``    finite doubles (``inf``/``nan`` as written)
    ``str``, ``String``         ``G_TYPE_STRING``    UTF-8 text without NUL characters
    ==========================  ===================  =========================================

    The keys to read are a mapping of each key to what it reads as: a default value (``80``,
    ``"x"``, ``False``, ``0.5``: the type is the default's, and an absent key gives the default), a
    type (``int``, ``UInt64``: an absent key gives ``None``) or a typed default (``Int(80)``,
    ``UInt64(7)``). A value to write is a Python ``bool``, ``int`` (stored as ``Int64``; a value
    beyond it as ``UInt64``), ``float`` or ``str``, or a typed value (``Int(5)``) for a width of
    your choice. A number beyond its width is refused with ``InvalidValueError``.

Errors
    Every failure raises a subclass of ``Error`` carrying the library's ``code`` and ``message``,
    one class per code: ``ParseError`` (0), ``NotFoundError`` (1), ``KeyNotFoundError`` (2),
    ``GroupNotFoundError`` (3), ``InvalidValueError`` (4), ``FailedError`` (5) and
    ``UnknownError`` (6); ``Error.for_code(code)`` gives the class. A failure of one read or
    change also carries its ``group``, ``key`` and ``index``. Arguments of the wrong Python type
    raise ``TypeError``.

Functions
    Reads: ``get_value``, ``get_values``, ``get_values_from_groups`` (with ``keep_defaults=True``
    a missing file or group keeps every default, while a broken file still raises).
    Writes: ``set_values`` and ``apply_changes`` (``Set``, ``RemoveKey``, ``RemoveGroup``), with
    the mode policies of ``ModePolicy``; ``remove_key`` and ``remove_group``, which keep the
    file's mode.
    Listings: ``get_all_groups``, ``get_all_keys``, ``get_all_key_value_pairs``.

Example::

    import vexlo
    vexlo.set_values("/etc/device.conf", "network", {"host": "sensor-7", "port": 8080})
    net = vexlo.get_values("/etc/device.conf", "network", {"host": "localhost", "port": 80})
    both = vexlo.get_values_from_groups("/etc/device.conf",
                                        {"network": {"port": 80}, "wifi": {"channel": 6}},
                                        keep_defaults=True)

Threads: the library keeps no state, so any thread may call any function at any time.
"""

import ctypes
import enum
import math
import os
from collections import namedtuple

from . import _config

__all__ = [
    "Boolean", "Int", "Int64", "UInt64", "Double", "String",
    "ModePolicy", "Set", "RemoveKey", "RemoveGroup",
    "Error", "ParseError", "NotFoundError", "KeyNotFoundError", "GroupNotFoundError",
    "InvalidValueError", "FailedError", "UnknownError",
    "get_value", "get_values", "get_values_from_groups",
    "set_values", "apply_changes", "remove_key", "remove_group",
    "get_all_groups", "get_all_keys", "get_all_key_value_pairs",
    "DEFAULT_FILE_MODE", "library_path", "companion_path",
]

#: The mode of a file the library creates or writes with ``ModePolicy.DEFAULT`` (0660).
DEFAULT_FILE_MODE = 0o660

# ---- Loading -------------------------------------------------------------------------------------

_LIBRARY = "libvexlo_utility.so.0"
_COMPANION = "libmirelo_file.so.0"
_GLIB = "libglib-2.0.so.0"


def _library_directories():
    """The directories to look for the libraries in, in order."""
    override = os.environ.get("VEXLO_LIBRARY_DIR")
    if override:
        return [override]
    here = os.path.dirname(os.path.abspath(__file__))
    found = []
    if _config.LIBRARY_DIR_FROM_PACKAGE is not None:
        found.append(os.path.normpath(os.path.join(here, _config.LIBRARY_DIR_FROM_PACKAGE)))
    found.extend(_config.LIBRARY_DIRS)
    return found


def _find(name, directories):
    for directory in directories:
        candidate = os.path.join(directory, name)
        if os.path.exists(candidate):
            return candidate
    return name  # the loader's own search


def _load():
    directories = _library_directories()
    glib = ctypes.CDLL(_GLIB, mode=ctypes.RTLD_GLOBAL)
    companion_file = _find(_COMPANION, directories)
    companion = ctypes.CDLL(companion_file, mode=ctypes.RTLD_GLOBAL)
    library_file = _find(_LIBRARY, directories)
    library = ctypes.CDLL(library_file)
    return glib, companion, library, companion_file, library_file


_glib, _companion, _lib, companion_path, library_path = _load()

# ---- The C records -------------------------------------------------------------------------------

# The fundamental GType tags: (number << 2), fixed by GObject's ABI.
_G_TYPE_BOOLEAN = 5 << 2
_G_TYPE_INT = 6 << 2
_G_TYPE_INT64 = 10 << 2
_G_TYPE_UINT64 = 11 << 2
_G_TYPE_DOUBLE = 15 << 2
_G_TYPE_STRING = 16 << 2

_GType = ctypes.c_size_t


class _GError(ctypes.Structure):
    _fields_ = [("domain", ctypes.c_uint32), ("code", ctypes.c_int),
                ("message", ctypes.c_char_p)]


class _Read(ctypes.Structure):
    _fields_ = [("key", ctypes.c_char_p), ("type", _GType), ("destination", ctypes.c_void_p)]


class _GroupReads(ctypes.Structure):
    _fields_ = [("group_name", ctypes.c_char_p), ("reads", ctypes.POINTER(_Read)),
                ("n_reads", ctypes.c_size_t)]


class _Value(ctypes.Union):
    _fields_ = [("boolean", ctypes.c_int), ("integer", ctypes.c_int), ("int64", ctypes.c_int64),
                ("uint64", ctypes.c_uint64), ("number", ctypes.c_double),
                ("string", ctypes.c_char_p)]


class _Change(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_int), ("group_name", ctypes.c_char_p),
                ("key", ctypes.c_char_p), ("type", _GType), ("value", _Value)]


_ErrorOut = ctypes.POINTER(ctypes.POINTER(_GError))
_StrvOut = ctypes.POINTER(ctypes.POINTER(ctypes.c_char_p))
_SizeOut = ctypes.POINTER(ctypes.c_size_t)


def _declare(name, arguments):
    function = getattr(_lib, name)
    function.argtypes = arguments
    function.restype = ctypes.c_int
    return function


_get_values_from_groups = _declare("vexlo_get_values_from_groups", [
    ctypes.c_char_p, ctypes.POINTER(_GroupReads), ctypes.c_size_t, ctypes.c_int, _SizeOut,
    _SizeOut, _ErrorOut])
_apply_changes = _declare("vexlo_apply_changes", [
    ctypes.c_char_p, ctypes.POINTER(_Change), ctypes.c_size_t, ctypes.c_int, ctypes.c_int,
    _SizeOut, _ErrorOut])
_remove_key = _declare("vexlo_remove_key_from_group", [
    ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, _ErrorOut])
_remove_group = _declare("vexlo_remove_group", [ctypes.c_char_p, ctypes.c_char_p, _ErrorOut])
_get_all_groups = _declare("vexlo_get_all_groups", [ctypes.c_char_p, _StrvOut, _SizeOut,
                                                    _ErrorOut])
_get_all_keys = _declare("vexlo_get_all_keys_from_group", [
    ctypes.c_char_p, ctypes.c_char_p, _StrvOut, _SizeOut, _ErrorOut])
_get_all_pairs = _declare("vexlo_get_all_key_value_pairs_from_group", [
    ctypes.c_char_p, ctypes.c_char_p, _StrvOut, _StrvOut, _SizeOut, _ErrorOut])

_g_free = _glib.g_free
_g_free.argtypes = [ctypes.c_void_p]
_g_free.restype = None
_g_strfreev = _glib.g_strfreev
_g_strfreev.argtypes = [ctypes.POINTER(ctypes.c_char_p)]
_g_strfreev.restype = None
_g_error_free = _glib.g_error_free
_g_error_free.argtypes = [ctypes.POINTER(_GError)]
_g_error_free.restype = None

# ---- Errors --------------------------------------------------------------------------------------


class Error(Exception):
    """A failure of the library: ``code`` (a ``VexloError`` code) and ``message`` (its text).

    ``group``, ``key`` and ``index`` name the read or change that failed, when one did (``index``
    is the position of the change in the list given, or of the key in its group's keys to read);
    otherwise they are ``None``. A missing group gives its ``group`` alone.
    """

    code = None

    def __init__(self, message, code=None, group=None, key=None, index=None):
        super().__init__(message)
        if code is not None:
            self.code = code
        self.message = message
        self.group = group
        self.key = key
        self.index = index

    @staticmethod
    def for_code(code):
        """The exception class of a library code (``Error`` itself for a code outside 0..6)."""
        return _ERROR_CLASSES.get(code, Error)


class ParseError(Error):
    """Code 0: not key-file syntax, or a string value that is not UTF-8."""
    code = 0


class NotFoundError(Error):
    """Code 1: the file (or a directory on its path) does not exist."""
    code = 1


class KeyNotFoundError(Error):
    """Code 2: the key is not in the group."""
    code = 2


class GroupNotFoundError(Error):
    """Code 3: the group is not in the file."""
    code = 3


class InvalidValueError(Error):
    """Code 4: a value does not convert, or an argument is refused."""
    code = 4


class FailedError(Error):
    """Code 5: any other failure to read, write or stat the file."""
    code = 5


class UnknownError(Error):
    """Code 6: the key-file layer reported a code outside its known set."""
    code = 6


_ERROR_CLASSES = {error_class.code: error_class for error_class in (
    ParseError, NotFoundError, KeyNotFoundError, GroupNotFoundError, InvalidValueError,
    FailedError, UnknownError)}


def _raise_reported(reported, **where):
    """Raises the GError at @reported as its class, and frees it."""
    error = reported.contents
    code = error.code
    message = error.message.decode("utf-8", "replace")
    _g_error_free(reported)
    raise Error.for_code(code)(message, code=code, **where)


# ---- Types ---------------------------------------------------------------------------------------


class _Typed:
    """A value (or default) with the tag to read or write it with."""

    __slots__ = ("value",)
    tag = None
    python_type = None

    def __init__(self, value):
        if not isinstance(value, self.python_type) or (
                self.python_type is int and isinstance(value, bool)):
            raise TypeError(f"{type(self).__name__} takes a {self.python_type.__name__}, "
                            f"not {type(value).__name__}")
        self.value = value

    def __repr__(self):
        return f"{type(self).__name__}({self.value!r})"

    def __eq__(self, other):
        return type(self) is type(other) and self.value == other.value

    def __hash__(self):
        return hash((type(self), self.value))


class Boolean(_Typed):
    """A truth value (``G_TYPE_BOOLEAN``)."""
    __slots__ = ()
    tag = _G_TYPE_BOOLEAN
    python_type = bool


class _Integer(_Typed):
    __slots__ = ()
    python_type = int
    low = high = 0

    def __init__(self, value):
        super().__init__(value)
        _check_range(type(self), value)


class Int(_Integer):
    """A 32-bit signed integer (``G_TYPE_INT``, a C ``gint``)."""
    __slots__ = ()
    tag = _G_TYPE_INT
    low, high = -2**31, 2**31 - 1


class Int64(_Integer):
    """A 64-bit signed integer (``G_TYPE_INT64``); what a plain ``int`` is."""
    __slots__ = ()
    tag = _G_TYPE_INT64
    low, high = -2**63, 2**63 - 1


class UInt64(_Integer):
    """A 64-bit unsigned integer (``G_TYPE_UINT64``)."""
    __slots__ = ()
    tag = _G_TYPE_UINT64
    low, high = 0, 2**64 - 1


class Double(_Typed):
    """A double (``G_TYPE_DOUBLE``); an int given converts to float."""
    __slots__ = ()
    tag = _G_TYPE_DOUBLE
    python_type = float

    def __init__(self, value):
        if isinstance(value, int) and not isinstance(value, bool):
            value = float(value)
        super().__init__(value)


class String(_Typed):
    """A UTF-8 string (``G_TYPE_STRING``)."""
    __slots__ = ()
    tag = _G_TYPE_STRING
    python_type = str


_TYPE_OF = {bool: Boolean, int: Int64, float: Double, str: String}
_C_TYPE = {Boolean: ctypes.c_int, Int: ctypes.c_int, Int64: ctypes.c_int64,
           UInt64: ctypes.c_uint64, Double: ctypes.c_double}


def _check_range(kind, value):
    if not kind.low <= value <= kind.high:
        raise InvalidValueError(
            f"Value {value} is out of range for {kind.__name__} ({kind.low} to {kind.high})")


def _typed_value(value):
    """@value as a _Typed, a plain int as Int64 or, beyond it, UInt64."""
    if isinstance(value, _Typed):
        return value
    if isinstance(value, bool):
        return Boolean(value)
    if isinstance(value, int):
        return Int64(value) if value < 2**63 else UInt64(value)
    if isinstance(value, float):
        return Double(value)
    if isinstance(value, str):
        return String(value)
    raise TypeError(f"vexlo: no type for a {type(value).__name__} value; use bool, int, float, "
                    f"str or a typed value such as vexlo.Int(5)")


def _read_kind(wanted):
    """The (type, default) that what a key to read is mapped to stands for."""
    if isinstance(wanted, type):
        if wanted in _TYPE_OF:
            return _TYPE_OF[wanted], None
        if issubclass(wanted, _Typed) and wanted.tag is not None:
            return wanted, None
        raise TypeError(f"vexlo: no type {wanted.__name__}; use bool, int, float, str, Int, "
                        f"Int64, UInt64, Boolean, Double or String")
    if isinstance(wanted, int) and not isinstance(wanted, bool):
        return Int64, Int64(wanted).value  # a plain default reads as Int64, and must fit it
    typed = _typed_value(wanted)
    return type(typed), typed.value


def _text(value, what):
    """@value (a str) as NUL-terminated UTF-8 bytes for the C API."""
    if not isinstance(value, str):
        raise TypeError(f"vexlo: the {what} must be a str, not {type(value).__name__}")
    if "\0" in value:
        raise InvalidValueError(f"The {what} {value!r} holds a NUL character, which the file "
                                f"format cannot hold")
    try:
        return value.encode("utf-8")
    except UnicodeEncodeError as error:
        raise InvalidValueError("String not UTF-8") from error


def _path(filepath):
    if isinstance(filepath, bytes):
        path = filepath
    elif isinstance(filepath, (str, os.PathLike)):
        path = os.fsencode(filepath)
    else:
        raise TypeError(f"vexlo: a path is a str, bytes or os.PathLike, not "
                        f"{type(filepath).__name__}")
    if b"\0" in path:
        raise InvalidValueError("The path holds a NUL character")
    return path


# ---- Reading -------------------------------------------------------------------------------------


class _GroupPlan:
    """The C records of one group's reads, their destinations and how to give each back."""

    def __init__(self, group, wanted):
        if not hasattr(wanted, "items"):
            raise TypeError("vexlo: the keys to read are a mapping of keys to types or defaults")
        self.group = group
        self.group_bytes = _text(group, "group name")
        self.keys = []  # per C record: the key it reads and that key's position in @wanted
        self.results = []  # per key: (key, kind, default, destination, presence probe)
        records = []
        self.keep = []
        for position, (key, key_wanted) in enumerate(wanted.items()):
            kind, default = _read_kind(key_wanted)
            key_bytes = _text(key, "key name")
            self.keep.append(key_bytes)
            destination = ctypes.c_void_p() if kind is String else _C_TYPE[kind]()
            if kind is not String and default is not None:
                destination.value = default
            records.append(_Read(key_bytes, kind.tag, ctypes.addressof(destination)))
            self.keys.append((key, position))
            probe = None
            if kind is not String and default is None:
                # A number or truth value keeps no trace of an absent key, so its presence is read
                # in the same call, as a string after it: a value that read as its type reads as
                # a string too.
                probe = ctypes.c_void_p()
                records.append(_Read(key_bytes, _G_TYPE_STRING, ctypes.addressof(probe)))
                self.keys.append((key, position))
            self.results.append((key, kind, default, destination, probe))
        self.records = (_Read * max(len(records), 1))(*records)
        self.n_records = len(records)

    def strings(self):
        for _, kind, _, destination, probe in self.results:
            if kind is String:
                yield destination
            if probe is not None:
                yield probe

    def free_strings(self):
        for pointer in self.strings():
            if pointer.value is not None:
                _g_free(pointer)
                pointer.value = None

    def values(self):
        got = {}
        for key, kind, default, destination, probe in self.results:
            if kind is String:
                got[key] = (ctypes.string_at(destination.value).decode("utf-8")
                            if destination.value is not None else default)
            elif probe is not None and probe.value is None:
                got[key] = default
            elif kind is Boolean:
                got[key] = destination.value != 0
            else:
                got[key] = destination.value
        return got


def _read_groups(filepath, plans, keep_defaults):
    path = _path(filepath)
    groups = (_GroupReads * max(len(plans), 1))(
        *[_GroupReads(plan.group_bytes, plan.records, plan.n_records) for plan in plans])
    refused_group = ctypes.c_size_t(len(plans))
    refused_read = ctypes.c_size_t(0)
    reported = ctypes.POINTER(_GError)()
    flags = 1 if keep_defaults else 0
    read = _get_values_from_groups(path, groups, len(plans), flags, ctypes.byref(refused_group),
                                   ctypes.byref(refused_read), ctypes.byref(reported))
    if not read:
        # The library has taken back the strings it handed out, since an error location was
        # given: no destination holds one now.
        where = {}
        if refused_group.value < len(plans):
            plan = plans[refused_group.value]
            where["group"] = plan.group
            if reported and reported.contents.code != GroupNotFoundError.code:
                where["key"], where["index"] = plan.keys[refused_read.value]
        _raise_reported(reported, **where)
    try:
        return [plan.values() for plan in plans]
    finally:
        for plan in plans:
            plan.free_strings()


def get_values_from_groups(filepath, groups, *, keep_defaults=False):
    """Reads the keys of several groups from one read of the file, so from one version of it.

    @groups maps each group name to its keys to read (a mapping of keys to types or defaults, see
    the module's documentation). Returns a dict of the same groups, each a dict of its keys'
    values; an absent key gives its default (``None`` for a key mapped to a type).

    With ``keep_defaults=True`` a file that does not exist and a group that the file lacks are
    no errors: their keys give their defaults. A file that is there but cannot be read or parsed
    still raises, also one whose first line is a key (``GroupNotFoundError`` without a
    ``group``), so first boot is not taken for a broken file.

    Raises ``NotFoundError`` for a missing file, ``GroupNotFoundError`` for a missing group (with
    its ``group``), ``InvalidValueError`` or ``ParseError`` for a value that does not read as its
    type (with its ``group``, ``key`` and ``index``, the key's position in its group's keys to
    read), and the other errors of the library.
    """
    if not hasattr(groups, "items"):
        raise TypeError("vexlo: groups is a mapping of group names to their keys to read")
    plans = [_GroupPlan(group, wanted) for group, wanted in groups.items()]
    return dict(zip(groups.keys(), _read_groups(filepath, plans, keep_defaults)))


def get_values(filepath, group, wanted, *, keep_defaults=False):
    """Reads the keys of @wanted from @group in one read of the file; returns a dict of them.

    @wanted maps each key to a type or a default: ``{"host": "localhost", "port": 80, "dhcp": bool,
    "uptime": vexlo.UInt64}``. An absent key gives its default (``None`` for a type). With
    ``keep_defaults=True`` a missing file or group gives every default (see
    ``get_values_from_groups``). Raises as ``get_values_from_groups`` does.
    """
    return _read_groups(filepath, [_GroupPlan(group, wanted)], keep_defaults)[0]


def get_value(filepath, group, key, wanted=str, *, keep_defaults=False):
    """Reads one key as @wanted (a type or a default, ``str`` unless given); returns its value.

    ``get_value(path, "network", "port", 80)`` is 80 when the key is absent. Raises as
    ``get_values`` does.
    """
    return get_values(filepath, group, {key: wanted}, keep_defaults=keep_defaults)[key]


# ---- Writing -------------------------------------------------------------------------------------


class ModePolicy(enum.IntEnum):
    """The permission mode a write gives the file (``VexloModePolicy``)."""
    #: 0660, as ``vexlo_set_group_name_and_key_value_pairs()`` writes.
    DEFAULT = 0
    #: the ``mode`` argument, which must be positive.
    GIVEN = 1
    #: the mode the file has; a new file gets 0660.
    KEEP = 2


Set = namedtuple("Set", "group key value")
Set.__doc__ = """A change that stores @value (bool, int, float, str or a typed value) as @key."""
RemoveKey = namedtuple("RemoveKey", "group key")
RemoveKey.__doc__ = """A change that removes @key, every copy of it, from @group."""
RemoveGroup = namedtuple("RemoveGroup", "group")
RemoveGroup.__doc__ = """A change that removes @group with its keys and its own comment block."""

_SET, _REMOVE_KEY, _REMOVE_GROUP = 0, 1, 2


def _change_record(change, keep):
    if isinstance(change, Set):
        typed = _typed_value(change.value)
        value = _Value()
        if type(typed) is Boolean:
            value.boolean = 1 if typed.value else 0
        elif type(typed) is Int:
            value.integer = typed.value
        elif type(typed) is Int64:
            value.int64 = typed.value
        elif type(typed) is UInt64:
            value.uint64 = typed.value
        elif type(typed) is Double:
            value.number = typed.value
        else:
            text = _text(typed.value, "string value")
            keep.append(text)
            value.string = text
        kind, key, tag = _SET, _text(change.key, "key name"), typed.tag
    elif isinstance(change, RemoveKey):
        kind, key, tag, value = _REMOVE_KEY, _text(change.key, "key name"), 0, _Value()
    elif isinstance(change, RemoveGroup):
        kind, key, tag, value = _REMOVE_GROUP, None, 0, _Value()
    else:
        raise TypeError("vexlo: a change is a vexlo.Set, vexlo.RemoveKey or vexlo.RemoveGroup")
    group = _text(change.group, "group name")
    keep.extend([group, key])
    return _Change(kind, group, key, tag, value)


def _policy(mode_policy, mode):
    if mode_policy is None:
        mode_policy = ModePolicy.KEEP if mode is None else ModePolicy.GIVEN
    # Passed on as it is: the library refuses a policy it does not know, in its own words.
    return int(mode_policy), 0 if mode is None else int(mode)


def apply_changes(filepath, changes, *, mode_policy=None, mode=None):
    """Applies @changes (``Set``, ``RemoveKey``, ``RemoveGroup``) in one atomic, durable write.

    Each change sees the file as the changes before it left it; the file is created when it does
    not exist. A refused change writes nothing, and its exception carries its ``index``,
    ``group`` and ``key``. The mode: ``mode_policy`` (a ``ModePolicy``), or, when it is not
    given, ``ModePolicy.GIVEN`` with @mode when a @mode is given and ``ModePolicy.KEEP`` (the
    file's own mode; 0660 for a new file) otherwise.
    """
    changes = list(changes)
    keep = []
    records = (_Change * max(len(changes), 1))(*[_change_record(c, keep) for c in changes])
    policy, mode_value = _policy(mode_policy, mode)
    refused = ctypes.c_size_t(len(changes))
    reported = ctypes.POINTER(_GError)()
    if not _apply_changes(_path(filepath), records, len(changes), policy, mode_value,
                          ctypes.byref(refused), ctypes.byref(reported)):
        where = {}
        if refused.value < len(changes):
            change = changes[refused.value]
            where = {"index": refused.value, "group": change.group,
                     "key": getattr(change, "key", None)}
        _raise_reported(reported, **where)


def set_values(filepath, group, pairs, *, mode_policy=None, mode=None):
    """Stores @pairs (a mapping of keys to values) into @group in one write; see apply_changes."""
    if not hasattr(pairs, "items"):
        raise TypeError("vexlo: pairs is a mapping of keys to values")
    apply_changes(filepath, [Set(group, key, value) for key, value in pairs.items()],
                  mode_policy=mode_policy, mode=mode)


def _call(function, *arguments):
    reported = ctypes.POINTER(_GError)()
    if not function(*arguments, ctypes.byref(reported)):
        _raise_reported(reported)


def remove_key(filepath, group, key):
    """Removes @key, every copy of it, from @group, keeping the file's mode.

    Raises ``NotFoundError``, ``GroupNotFoundError`` or ``KeyNotFoundError`` when there is
    nothing to remove.
    """
    _call(_remove_key, _path(filepath), _text(group, "group name"), _text(key, "key name"))


def remove_group(filepath, group):
    """Removes @group with its keys and its own comment block, keeping the file's mode."""
    _call(_remove_group, _path(filepath), _text(group, "group name"))


# ---- Listing -------------------------------------------------------------------------------------


def _strings(strv, length):
    try:
        return [strv[i].decode("utf-8") for i in range(length)]
    finally:
        _g_strfreev(strv)


def get_all_groups(filepath):
    """The names of the groups of the file, in file order."""
    strv = ctypes.POINTER(ctypes.c_char_p)()
    length = ctypes.c_size_t()
    _call(_get_all_groups, _path(filepath), ctypes.byref(strv), ctypes.byref(length))
    return _strings(strv, length.value)


def get_all_keys(filepath, group):
    """The key names of @group in file order, each once (translations such as ``k[de]`` too)."""
    strv = ctypes.POINTER(ctypes.c_char_p)()
    length = ctypes.c_size_t()
    _call(_get_all_keys, _path(filepath), _text(group, "group name"), ctypes.byref(strv),
          ctypes.byref(length))
    return _strings(strv, length.value)


def get_all_key_value_pairs(filepath, group):
    """The keys of @group with their values as strings, from one read of the file: a dict."""
    keys = ctypes.POINTER(ctypes.c_char_p)()
    values = ctypes.POINTER(ctypes.c_char_p)()
    length = ctypes.c_size_t()
    _call(_get_all_pairs, _path(filepath), _text(group, "group name"), ctypes.byref(keys),
          ctypes.byref(values), ctypes.byref(length))
    return dict(zip(_strings(keys, length.value), _strings(values, length.value)))
