"""What Windows asks of the programs beyond the rest of the suite: paths
longer than 260 characters, a CA bundle under a non-ASCII path (libcurl opens
it with the system's ANSI calls, which the manifest's UTF-8 code page makes
whole), and the manifest and version information inside each .exe. The path
cases run on every platform; the resources exist only in the Windows build."""

import glob
import os
import pathlib
import shutil
import struct
import xml.etree.ElementTree as ElementTree

import pytest

from conftest import PROJECT_VERSION, UNDER_WINE, WINE_EXE

KEY = "key-5ecret-windows"

HEADER = b"first_name,gender,probability,error\n"


# --- Long paths ------------------------------------------------------------------


def deep_folder(base, depth=12):
    """A folder some 350 characters below `base` (and so beyond 260 in all),
    and its path relative to `base`."""
    relative = os.path.join(*("a-folder-with-a-long-name-%02d" % i for i in range(depth)))
    folder = base / relative
    folder.mkdir(parents=True)
    assert len(str(folder)) > 300
    return folder, relative


def batch(nomira_batch, standin, tmp_path, *args):
    return nomira_batch(*args, env=standin.env(NOMIRA_KEY=KEY), cwd=tmp_path)


@pytest.mark.parametrize("form", ["absolute", "relative"])
def test_input_and_output_beyond_260_characters(nomira_batch, standin, tmp_path, form):
    folder, relative = deep_folder(tmp_path)
    (folder / "in.csv").write_bytes(b"first_name\nAnna\nBob\n")
    where = str(folder) if form == "absolute" else relative
    result = batch(nomira_batch, standin, tmp_path,
                   "-o", os.path.join(where, "out.csv"), os.path.join(where, "in.csv"))
    assert result.status == 0, result
    assert result.out == b""
    written = (folder / "out.csv").read_bytes()
    assert written.startswith(HEADER) and written.count(b"\n") == 3, written


def test_resume_beyond_260_characters(nomira_batch, standin, tmp_path):
    folder, relative = deep_folder(tmp_path)
    (folder / "part.csv").write_bytes(b"first_name\nAnna\n")
    (folder / "in.csv").write_bytes(b"first_name\nAnna\nBob\nCarl\n")
    output = os.path.join(relative, "out.csv")
    first = batch(nomira_batch, standin, tmp_path, "-o", output, os.path.join(relative, "part.csv"))
    assert first.status == 0, first
    result = batch(nomira_batch, standin, tmp_path, "-resume", "-o", output,
                   os.path.join(relative, "in.csv"))
    assert result.status == 0, result
    asked = [r.json()["first_name"] for r in standin.requests if r.url_path != "/v2/statistic"]
    assert sorted(asked) == ["Anna", "Bob", "Carl"]
    rows = (folder / "out.csv").read_bytes().splitlines()
    assert [row.split(b",")[0] for row in rows] == [b"first_name", b"Anna", b"Bob", b"Carl"]


def test_messages_name_a_long_path_as_given(nomira_batch, standin, tmp_path):
    folder, relative = deep_folder(tmp_path)
    (folder / "in.csv").write_bytes(b"first_name\nAnna\n")
    missing = os.path.join(relative, "missing.csv")
    result = batch(nomira_batch, standin, tmp_path, missing)
    assert (result.status, result.out) == (1, b"")
    assert result.err.startswith(b'Error: cannot read "%s": ' % missing.encode())
    # The output is the input, reached once by a relative path, once by an
    # absolute one with a detour: the check still finds them one file.
    output = os.path.join(str(folder), "..", os.path.basename(str(folder)), "in.csv")
    result = batch(nomira_batch, standin, tmp_path, "-o", output, os.path.join(relative, "in.csv"))
    assert (result.status, result.out) == (1, b"")
    assert result.err == b'Error: the output file "%s" is the input file\n' % output.encode()
    assert standin.requests == []


# Every message names a file as the user gave it, backslashes and all: on
# Windows they are the separators. On Linux a backslash is part of a name,
# and shown alike; only the separator between the folders differs here.
SEPARATOR = "\\" if UNDER_WINE else "/"


@pytest.mark.parametrize("option", ["input", "-o", "-cache"])
def test_messages_name_a_path_with_backslashes_as_given(nomira_batch, standin, tmp_path, option):
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    path = "missing dir" + SEPARATOR + "r\\new.csv"
    args = {"input": [path], "-o": ["-o", path, "in.csv"], "-cache": ["-cache", path, "in.csv"]}
    result = batch(nomira_batch, standin, tmp_path, *args[option])
    assert (result.status, result.out) == (1, b"")
    opening = {"input": b"cannot read", "-o": b"cannot write", "-cache": b"cannot use the answer store"}
    assert result.err.startswith(b'Error: %s "%s": ' % (opening[option], path.encode())), result
    assert result.err.count(b"\\") == 1 + UNDER_WINE
    assert standin.requests == []


# The reason is the system's, in the language of Windows (wine's is
# English), never the C runtime's English beside it.
@pytest.mark.parametrize("option, path, linux, windows", [
    ("input", "missing.csv", b"No such file or directory", b"File not found."),
    ("-o", "missing/out.csv", b"No such file or directory", b"Path not found."),
    ("-o", ".", b"Is a directory", b"Access denied."),
])
def test_a_file_that_cannot_be_opened_gives_the_systems_reason(nomira_batch, standin, tmp_path,
                                                              option, path, linux, windows):
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    args = [path] if option == "input" else [option, path, "in.csv"]
    result = batch(nomira_batch, standin, tmp_path, *args)
    assert (result.status, result.out) == (1, b"")
    verb = b"read" if option == "input" else b"write"
    reason = windows if UNDER_WINE else linux
    assert result.err == b'Error: cannot %s "%s": %s\n' % (verb, path.encode(), reason)
    assert standin.requests == []


# Device names keep their meaning: they reach the system as \\.\NUL, never as
# a file of that name in some folder.
@pytest.mark.skipif(not UNDER_WINE, reason="Windows' own device names")
@pytest.mark.parametrize("device", ["NUL", "nul"])
def test_output_to_the_null_device(nomira_batch, standin, tmp_path, device):
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    result = batch(nomira_batch, standin, tmp_path, "-o", device, "in.csv")
    assert (result.status, result.out) == (0, b""), result
    assert sorted(os.listdir(tmp_path)) == ["in.csv"]


# A device keeps no rows to resume from: it is known by its handle's type,
# since its attributes say nothing sure (wine has none for NUL and gives CON
# those of a file). CON without a console cannot be opened, and still names
# the console. NUL.txt is the device too where the system says so (wine does).
@pytest.mark.skipif(not UNDER_WINE, reason="Windows' own device names")
@pytest.mark.parametrize("device", ["NUL", "nul", "CON", "NUL.txt"])
def test_resume_refuses_a_device(nomira_batch, standin, tmp_path, device):
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    result = batch(nomira_batch, standin, tmp_path, "-resume", "-o", device, "in.csv")
    assert (result.status, result.out) == (1, b""), result
    assert result.err == (b'Error: cannot resume: "%s" is not a regular file, so it holds no '
                          b'rows to keep\n' % device.encode())
    assert standin.requests == []
    assert sorted(os.listdir(tmp_path)) == ["in.csv"]


# Without a console CON cannot be opened: the output is refused before any
# request, and no file named CON is made.
@pytest.mark.skipif(not UNDER_WINE, reason="Windows' own device names")
def test_output_to_the_console_device_without_a_console(nomira_batch, standin, tmp_path):
    (tmp_path / "in.csv").write_bytes(b"first_name\nAnna\n")
    result = batch(nomira_batch, standin, tmp_path, "-o", "CON", "in.csv")
    assert (result.status, result.out) == (1, b""), result
    assert result.err.startswith(b'Error: cannot write "CON": '), result
    assert standin.requests == []
    assert sorted(os.listdir(tmp_path)) == ["in.csv"]


# --- A CA bundle under a non-ASCII path ---------------------------------------------


@pytest.mark.parametrize("folder", ["caf\u00e9", "\u6771\u4eac"], ids=["latin", "cjk"])
def test_ca_bundle_under_a_non_ascii_path(nomira, standin, tmp_path, folder):
    bundle = tmp_path / folder / "ca.pem"
    bundle.parent.mkdir()
    shutil.copyfile(standin.ca_file, bundle)
    standin.route("POST", "/v2/gender", {"status": 200, "body": (
        b'{"first_name":"Anna","gender":"female","probability":0.98}')})
    result = nomira("-first_name", "Anna",
                    env=standin.env(NOMIRA_KEY=KEY, SSL_CERT_FILE=str(bundle)))
    assert (result.status, result.err) == (0, b""), result
    assert b"Gender: female" in result.out


# --- Manifest and version information ------------------------------------------------


RT_VERSION = 16
RT_MANIFEST = 24

WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
WINDOWS_8_1 = "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"
WINDOWS_8 = "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"
WINDOWS_7 = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"


def pe_resources(data):
    """{(type, name, language): bytes} from a PE file's resource section."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    optional = pe + 24
    magic, = struct.unpack_from("<H", data, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    rva, size = struct.unpack_from("<II", data, directories + 2 * 8)
    if size == 0:
        return {}
    table = optional + optional_size

    def offset(address):
        for i in range(sections):
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            if virtual_address <= address < virtual_address + max(virtual_size, raw_size):
                return address - virtual_address + raw_pointer
        raise AssertionError("address %#x is in no section" % address)

    base = offset(rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, base + directory + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
            yield ident, target & 0x7FFFFFFF

    found = {}
    for kind, names in entries(0):
        for name, languages in entries(names):
            for language, leaf in entries(languages):
                data_rva, data_size = struct.unpack_from("<II", data, base + leaf)
                start = offset(data_rva)
                found[(kind, name, language)] = data[start:start + data_size]
    return found


def version_info(block):
    """(file version, product version, {name: text}) from a VS_VERSIONINFO."""

    def align(position):
        return (position + 3) & ~3

    def node(position):
        length, value_length, text = struct.unpack_from("<HHH", block, position)
        end = position + 6
        while block[end:end + 2] != b"\0\0":
            end += 2
        key = block[position + 6:end].decode("utf-16-le")
        value_at = align(end + 2)
        value_size = value_length * 2 if text else value_length
        value = block[value_at:value_at + value_size]
        children = []
        child = align(value_at + value_size)
        while child < position + length:
            children.append(node(child))
            child = align(child + struct.unpack_from("<H", block, child)[0])
        return key, value, children, text

    key, fixed, children, _ = node(0)
    assert key == "VS_VERSION_INFO"
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD

    def dotted(ms, ls):
        return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, values, _ in tables:
                for value_name, value, _, _ in values:
                    strings[value_name] = value.decode("utf-16-le").rstrip("\0")
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


# Every program of the Windows build: the .exe files beside nomira.exe.
PROGRAMS = sorted(glob.glob(os.path.join(os.path.dirname(WINE_EXE), "*.exe"))) if UNDER_WINE else []


@pytest.mark.skipif(not UNDER_WINE, reason="only the Windows build has resources")
@pytest.mark.parametrize("exe", PROGRAMS, ids=[os.path.basename(exe) for exe in PROGRAMS])
def test_every_program_carries_its_version_and_manifest(exe):
    resources = pe_resources(pathlib.Path(exe).read_bytes())
    kinds = {kind: body for (kind, _, _), body in resources.items()}
    assert RT_VERSION in kinds and RT_MANIFEST in kinds, sorted(resources)

    file_version, product_version, strings = version_info(kinds[RT_VERSION])
    four_parts = PROJECT_VERSION + ".0" * (3 - PROJECT_VERSION.count("."))
    assert (file_version, product_version) == (four_parts, four_parts)
    name = os.path.basename(exe)
    assert strings["FileVersion"] == strings["ProductVersion"] == PROJECT_VERSION
    assert strings["OriginalFilename"] == name
    assert strings["InternalName"] == name[:-len(".exe")]
    assert strings["ProductName"] == "nomira"
    assert strings["FileDescription"].startswith(name[:-len(".exe")] + ": ")
    assert strings["CompanyName"]

    manifest = ElementTree.fromstring(kinds[RT_MANIFEST])
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1",
          "c": "urn:schemas-microsoft-com:compatibility.v1",
          "v3": "urn:schemas-microsoft-com:asm.v3",
          "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
          "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings"}
    supported = {os_.get("Id") for os_ in manifest.findall("c:compatibility/c:application/"
                                                            "c:supportedOS", ns)}
    assert supported == {WINDOWS_10_AND_11, WINDOWS_8_1, WINDOWS_8, WINDOWS_7}
    settings = "v3:application/v3:windowsSettings/"
    assert manifest.findtext(settings + "ws2016:longPathAware", namespaces=ns) == "true"
    assert manifest.findtext(settings + "ws2019:activeCodePage", namespaces=ns) == "UTF-8"
    level = manifest.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", ns)
    assert level is not None and level.get("level") == "asInvoker"
    identity = manifest.find("v1:assemblyIdentity", ns)
    assert identity.get("version") == four_parts
