"""The Python package against the built library: typed reads and writes, the mode policies, the
listings, the read of several groups with and without kept defaults, and every failure as the
exception of its code."""

import os

import pytest

import vexlo
from conftest import mode_of, read, write


def test_loads_the_build_trees_libraries():
    build_root = os.environ["VEXLO_BUILD_ROOT"]
    assert vexlo.library_path == os.path.join(build_root, "src", "libvexlo_utility.so.0")
    assert vexlo.companion_path == os.path.join(build_root, "companion", "libmirelo_file.so.0")


# ---- Typed values ------------------------------------------------------------------------------

ROUND_TRIPS = [
    ("truth", True, bool),
    ("falsehood", False, bool),
    ("small", -5, int),
    ("int_edge", vexlo.Int(2**31 - 1), vexlo.Int),
    ("int64_edge", -2**63, int),
    ("uint64_edge", vexlo.UInt64(2**64 - 1), vexlo.UInt64),
    ("beyond_int64", 2**63, vexlo.UInt64),
    ("ratio", 0.1, float),
    ("double_from_int", vexlo.Double(2), float),
    ("text", "sensor-7", str),
    ("quoted", '"q"', str),
    ("spaces_and_newline", " a\nb ", str),
    ("unicode", "Grüße ✓", str),
    ("empty", "", str),
]


@pytest.mark.parametrize("key,value,kind", ROUND_TRIPS, ids=[row[0] for row in ROUND_TRIPS])
def test_values_read_back_as_written(conf, key, value, kind):
    vexlo.set_values(conf, "g", {key: value})
    plain = value.value if isinstance(value, vexlo.Double) else getattr(value, "value", value)
    got = vexlo.get_value(conf, "g", key, kind)
    assert got == plain and type(got) is type(plain)


def test_defaults_give_the_type_and_the_absent_value(conf):
    write(conf, "[network]\nhost=sensor-7\nport=8080\ndhcp=true\n")
    got = vexlo.get_values(conf, "network", {
        "host": "localhost", "port": 80, "dhcp": False, "gain": 1.5, "proxy": "none",
        "mtu": vexlo.Int(1500), "timeout": int, "verbose": bool, "label": str,
        "uptime": vexlo.UInt64})
    assert got == {"host": "sensor-7", "port": 8080, "dhcp": True, "gain": 1.5, "proxy": "none",
                   "mtu": 1500, "timeout": None, "verbose": None, "label": None, "uptime": None}
    assert list(got) == ["host", "port", "dhcp", "gain", "proxy", "mtu", "timeout", "verbose",
                         "label", "uptime"]


def test_a_present_key_read_as_a_type_only_is_its_value(conf):
    write(conf, "[g]\nn=0\nb=false\n")
    assert vexlo.get_values(conf, "g", {"n": int, "b": bool}) == {"n": 0, "b": False}


MISMATCHES = [
    ("letters_as_int", "eleven", int),
    ("beyond_int", str(2**31), vexlo.Int),
    ("negative_as_uint64", "-1", vexlo.UInt64),
    ("number_as_truth", "5", bool),
    ("text_as_double", "fast", float),
]


@pytest.mark.parametrize("name,text,kind", MISMATCHES, ids=[row[0] for row in MISMATCHES])
def test_a_value_that_does_not_convert_names_its_key(conf, name, text, kind):
    write(conf, f"[g]\nfirst=1\nv={text}\n")
    with pytest.raises(vexlo.InvalidValueError) as caught:
        vexlo.get_values(conf, "g", {"first": int, "v": kind})
    error = caught.value
    assert error.code == 4
    assert error.message.startswith("Error getting param value v from group g. '")
    assert (error.group, error.key, error.index) == ("g", "v", 1)


def test_a_string_that_is_not_utf8_is_a_parse_error(conf):
    with open(conf, "wb") as file:
        file.write(b"[g]\ns=caf\xe9\n")
    with pytest.raises(vexlo.ParseError) as caught:
        vexlo.get_value(conf, "g", "s")
    assert caught.value.code == 0 and caught.value.key == "s"


@pytest.mark.parametrize("value", [vexlo.Int, vexlo.Int64, vexlo.UInt64],
                         ids=["Int", "Int64", "UInt64"])
def test_numbers_beyond_their_width_are_refused_before_the_call(conf, value):
    for beyond in (value.low - 1, value.high + 1):
        with pytest.raises(vexlo.InvalidValueError) as caught:
            vexlo.set_values(conf, "g", {"n": value(beyond)})
        assert caught.value.code == 4
    assert not os.path.exists(conf)


def test_wrong_python_types_are_type_errors(conf):
    for bad in ([1], None, b"bytes"):
        with pytest.raises(TypeError):
            vexlo.set_values(conf, "g", {"k": bad})
    with pytest.raises(TypeError):
        vexlo.Int(True)
    with pytest.raises(TypeError):
        vexlo.get_values(conf, "g", {"k": list})
    with pytest.raises(TypeError):
        vexlo.get_values(conf, 7, {"k": int})
    assert not os.path.exists(conf)


def test_a_nul_character_is_refused(conf):
    with pytest.raises(vexlo.InvalidValueError):
        vexlo.set_values(conf, "g", {"k": "a\0b"})
    with pytest.raises(vexlo.InvalidValueError):
        vexlo.get_value(conf, "g\0x", "k")


# ---- Missing files and groups ------------------------------------------------------------------


def test_missing_file_and_group_raise_without_keep_defaults(conf):
    with pytest.raises(vexlo.NotFoundError) as caught:
        vexlo.get_values(conf, "network", {"port": 80})
    assert caught.value.code == 1
    assert caught.value.message == f"File {conf} does not exist"
    write(conf, "[network]\nport=8080\n")
    with pytest.raises(vexlo.GroupNotFoundError) as caught:
        vexlo.get_values_from_groups(conf, {"network": {"port": 80}, "wifi": {"channel": 6}})
    assert caught.value.code == 3
    assert caught.value.message == f"Group wifi is not found in {conf}"
    assert caught.value.group == "wifi" and caught.value.key is None


def test_keep_defaults_reads_first_boot(conf):
    wanted = {"network": {"host": "localhost", "port": 80}, "wifi": {"channel": 6, "ssid": str}}
    assert vexlo.get_values_from_groups(conf, wanted, keep_defaults=True) == {
        "network": {"host": "localhost", "port": 80}, "wifi": {"channel": 6, "ssid": None}}
    assert vexlo.get_value(conf, "wifi", "channel", 6, keep_defaults=True) == 6
    write(conf, "[network]\nport=8080\n")
    assert vexlo.get_value(os.path.join(conf, "below-a-file"), "g", "k", 1,
                           keep_defaults=True) == 1
    assert vexlo.get_values_from_groups(conf, wanted, keep_defaults=True) == {
        "network": {"host": "localhost", "port": 8080}, "wifi": {"channel": 6, "ssid": None}}


@pytest.mark.parametrize("text,error_class", [
    ("[network]\nnot a pair\n", vexlo.ParseError),
    ("port=1\n[network]\n", vexlo.GroupNotFoundError),
], ids=["unparsable", "key_before_any_group"])
def test_keep_defaults_still_raises_for_a_broken_file(conf, text, error_class):
    write(conf, text)
    with pytest.raises(error_class) as caught:
        vexlo.get_values(conf, "network", {"port": 80}, keep_defaults=True)
    assert caught.value.message.startswith(f"Error getting content from file, {conf}. '")
    assert caught.value.group is None


def test_several_groups_read_in_one_call(conf):
    write(conf, "[network]\ngeneration=3\nhost='sensor-7'\n\n[wifi]\ngeneration=3\n")
    got = vexlo.get_values_from_groups(
        conf, {"wifi": {"generation": int}, "network": {"generation": int, "host": str}})
    assert got == {"wifi": {"generation": 3}, "network": {"generation": 3, "host": "sensor-7"}}
    assert list(got) == ["wifi", "network"]


def test_a_failing_read_in_a_later_group_names_the_group(conf):
    write(conf, "[network]\nhost=sensor-7\n\n[wifi]\nchannel=eleven\n")
    with pytest.raises(vexlo.InvalidValueError) as caught:
        vexlo.get_values_from_groups(conf, {"network": {"host": str},
                                            "wifi": {"ssid": "x", "channel": 6}})
    assert (caught.value.group, caught.value.key, caught.value.index) == ("wifi", "channel", 1)


# ---- Changes and the mode policies -------------------------------------------------------------


def test_changes_of_several_groups_are_one_write(conf):
    write(conf, "# device\n[network]\nmode=dhcp\ngateway=10.0.0.1\n\n[dhcp]\nlease=3600\n")
    vexlo.apply_changes(conf, [
        vexlo.Set("network", "mode", "static"),
        vexlo.RemoveKey("network", "gateway"),
        vexlo.RemoveGroup("dhcp"),
        vexlo.Set("firewall", "open", vexlo.Int(443)),
        vexlo.Set("firewall", "gain", 2.5),
    ])
    assert read(conf) == "# device\n[network]\nmode=static\n\n[firewall]\nopen=443\ngain=2.5\n"


def test_a_refused_change_writes_nothing_and_names_itself(conf):
    write(conf, "[g]\nk=1\n")
    before = read(conf)
    with pytest.raises(vexlo.InvalidValueError) as caught:
        vexlo.apply_changes(conf, [vexlo.Set("g", "k", 2), vexlo.Set("g", "a=b", 3)])
    assert caught.value.message == "Invalid key name a=b"
    assert (caught.value.index, caught.value.group, caught.value.key) == (1, "g", "a=b")
    with pytest.raises(vexlo.KeyNotFoundError) as caught:
        vexlo.apply_changes(conf, [vexlo.Set("g", "k", 2), vexlo.RemoveKey("g", "absent")])
    assert caught.value.code == 2 and caught.value.index == 1
    assert read(conf) == before
    assert os.listdir(os.path.dirname(conf)) == ["device.conf"]  # no temporary file left


def test_mode_policies(conf):
    write(conf, "[g]\nk=1\n")
    os.chmod(conf, 0o600)
    vexlo.set_values(conf, "g", {"k": 2})
    assert mode_of(conf) == 0o600  # kept unless asked otherwise
    vexlo.set_values(conf, "g", {"k": 3}, mode=0o640)
    assert mode_of(conf) == 0o640
    vexlo.set_values(conf, "g", {"k": 4}, mode_policy=vexlo.ModePolicy.DEFAULT)
    assert mode_of(conf) == vexlo.DEFAULT_FILE_MODE
    with pytest.raises(vexlo.InvalidValueError) as caught:
        vexlo.set_values(conf, "g", {"k": 5}, mode_policy=vexlo.ModePolicy.GIVEN, mode=0)
    assert caught.value.message == "Invalid file mode 0" and caught.value.index is None
    assert vexlo.get_value(conf, "g", "k", int) == 4


def test_removals(conf):
    write(conf, "[a]\nx=1\ny=2\n\n# about b\n[b]\nz=3\n")
    os.chmod(conf, 0o600)
    vexlo.remove_key(conf, "a", "x")
    vexlo.remove_group(conf, "b")
    assert read(conf) == "[a]\ny=2\n"
    assert mode_of(conf) == 0o600
    with pytest.raises(vexlo.KeyNotFoundError):
        vexlo.remove_key(conf, "a", "x")
    with pytest.raises(vexlo.GroupNotFoundError):
        vexlo.remove_group(conf, "b")
    with pytest.raises(vexlo.NotFoundError):
        vexlo.remove_group(conf + ".absent", "a")


# ---- Listings ----------------------------------------------------------------------------------


def test_listings(conf):
    write(conf, "[b]\nk2=\"two\"\nk1=1\nName[de]=Grüße\n\n[a]\n")
    assert vexlo.get_all_groups(conf) == ["b", "a"]
    assert vexlo.get_all_keys(conf, "b") == ["k2", "k1", "Name[de]"]
    assert vexlo.get_all_key_value_pairs(conf, "b") == {"k2": "two", "k1": "1",
                                                        "Name[de]": "Grüße"}
    assert vexlo.get_all_keys(conf, "a") == []
    with pytest.raises(vexlo.GroupNotFoundError):
        vexlo.get_all_keys(conf, "c")
    with pytest.raises(vexlo.NotFoundError) as caught:
        vexlo.get_all_groups(conf + ".absent")
    assert caught.value.message == f"{conf}.absent file does not exist"


def test_a_directory_in_place_of_the_file_is_a_failure(tmp_path):
    with pytest.raises(vexlo.FailedError) as caught:
        vexlo.get_all_groups(str(tmp_path))
    assert caught.value.code == 5


# ---- The exception classes ---------------------------------------------------------------------


def test_one_exception_class_per_code():
    classes = [vexlo.Error.for_code(code) for code in range(7)]
    assert classes == [vexlo.ParseError, vexlo.NotFoundError, vexlo.KeyNotFoundError,
                       vexlo.GroupNotFoundError, vexlo.InvalidValueError, vexlo.FailedError,
                       vexlo.UnknownError]
    for code, error_class in enumerate(classes):
        assert issubclass(error_class, vexlo.Error) and error_class.code == code
    assert vexlo.Error.for_code(99) is vexlo.Error


# ---- The README's example ----------------------------------------------------------------------


def test_the_readme_example_runs(conf, capsys):
    with open(os.path.join(os.environ["VEXLO_SOURCE_ROOT"], "README.md"), encoding="utf-8") as file:
        readme = file.read()
    section = readme[readme.index("## From Python"):]
    start = section.index("```python\n") + len("```python\n")
    example = section[start:section.index("\n```", start)]
    write(conf, "[old]\nk=1\n")
    exec(compile(example.replace('"/etc/device.conf"', repr(conf)), "README.md", "exec"), {})
    out = capsys.readouterr().out
    assert out.startswith("4 host Error getting param value host from group "), out
    assert read(conf) == "[network]\nhost=sensor-7\nport=8080\nmode=static\n"


def test_an_unknown_mode_policy_is_the_librarys_refusal(conf):
    with pytest.raises(vexlo.InvalidValueError) as caught:
        vexlo.set_values(conf, "g", {"k": 1}, mode_policy=7)
    assert caught.value.message == "Invalid file mode policy 7"
    assert not os.path.exists(conf)
