"""Shared fixtures for the black-box suite: run the real binary in a
controlled environment (an empty one plus what a case sets, and a fresh home
directory) and capture its streams and status exactly."""

import dataclasses
import os
import re
import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
pytest_plugins = ["standin_fixtures"]

BINARY = os.environ.get("NOMIRA_BIN", "")
# The batch client; its cases are skipped when this is not set.
BATCH_BINARY = os.environ.get("NOMIRA_BATCH_BIN", "")

# The version is set once, in the project's CMakeLists.txt; the build passes
# it to the program and the man page.
_CMAKE_LISTS = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
with open(_CMAKE_LISTS, encoding="utf-8") as _lists:
    PROJECT_VERSION = re.search(r"project\(nomira VERSION ([0-9.]+)", _lists.read())[1]

# The Windows build runs under wine: NOMIRA_BIN is then a wrapper that runs
# this .exe in this wine prefix.
WINE_EXE = os.environ.get("NOMIRA_WINE_EXE", "")
WINE_PREFIX = os.environ.get("NOMIRA_WINE_PREFIX", "")
BATCH_WINE_EXE = os.environ.get("NOMIRA_BATCH_WINE_EXE", "")
UNDER_WINE = bool(WINE_EXE)


def program_name(argv0, wine_exe=WINE_EXE):
    """The first command-line word as the program receives it. Wine starts
    the .exe with a command line whose first word is the .exe's own path,
    seen from its drive Z: (the root of the file system)."""
    if UNDER_WINE:
        return "Z:" + wine_exe.replace("/", "\\")
    return argv0


def skip_under_wine(reason):
    """Skips a case that wine cannot show, naming why."""
    if UNDER_WINE:
        pytest.skip("wine cannot show this: " + reason)


# Sanitizer settings pass through so a sanitizer build reports into the test.
PASS_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


@dataclasses.dataclass
class Result:
    status: int
    out: bytes
    err: bytes


def pytest_configure(config):
    if not BINARY or not os.path.exists(BINARY):
        raise pytest.UsageError("set NOMIRA_BIN to the built nomira binary")
    if UNDER_WINE and not os.path.isdir(WINE_PREFIX):
        raise pytest.UsageError("set NOMIRA_WINE_PREFIX to the wine prefix of NOMIRA_WINE_EXE")
    if BATCH_BINARY and not os.path.exists(BATCH_BINARY):
        raise pytest.UsageError("NOMIRA_BATCH_BIN names no file: " + BATCH_BINARY)
    if BATCH_BINARY and UNDER_WINE and not BATCH_WINE_EXE:
        raise pytest.UsageError("set NOMIRA_BATCH_WINE_EXE to the .exe NOMIRA_BATCH_BIN runs")


def wine_profile():
    """Wine's USERPROFILE, inside the prefix. Wine sets the variable itself,
    whatever the caller's environment says."""
    users = pathlib.Path(WINE_PREFIX, "drive_c", "users")
    names = [entry for entry in users.iterdir() if entry.name != "Public" and entry.is_dir()]
    if len(names) != 1:
        raise pytest.UsageError(f"expected one user profile in {users}")
    return names[0]


def remove_key_file(directory):
    key = directory / ".nomira-key"
    if key.is_dir() and not key.is_symlink():
        key.rmdir()
    elif key.exists() or key.is_symlink():
        key.unlink()


@pytest.fixture
def home(tmp_path):
    """The home directory where the program looks for its key file: a fresh
    one (HOME), or under wine the profile directory, without a key file."""
    if UNDER_WINE:
        directory = wine_profile()
        remove_key_file(directory)
        yield directory
        remove_key_file(directory)
        return
    directory = tmp_path / "home"
    directory.mkdir()
    yield directory


def binary_environment(home, env):
    """An empty environment plus `env`, with HOME set to `home` unless `env`
    overrides it; entries whose value is None are left out."""
    environment = {k: os.environ[k] for k in PASS_THROUGH if k in os.environ}
    environment["HOME"] = str(home)
    for key, value in (env or {}).items():
        if value is None:
            environment.pop(key, None)
        else:
            environment[key] = value
    return environment


def run_binary(home, *args, env=None, argv0=None, stdout=subprocess.PIPE, timeout=60, cwd=None,
               binary=None, input=None):
    """Runs the binary (NOMIRA_BIN unless `binary`) in binary_environment();
    standard input is `input` (bytes) or empty."""
    binary = binary or BINARY
    completed = subprocess.run(
        [argv0 if argv0 is not None else binary, *args],
        executable=binary,
        env=binary_environment(home, env),
        input=input,
        stdin=subprocess.DEVNULL if input is None else None,
        stdout=stdout,
        stderr=subprocess.PIPE,
        timeout=timeout,
        cwd=cwd,
    )
    return Result(completed.returncode, completed.stdout or b"", completed.stderr)


@pytest.fixture
def nomira(home):
    """Returns run(*args, env={}, argv0=None, stdout=PIPE, timeout=60, cwd=None).

    env entries whose value is None are left out; HOME is the fresh home
    directory unless the case overrides it."""

    def run(*args, **options):
        return run_binary(home, *args, **options)

    return run


class BatchRunner:
    """Runs nomira-batch: runner(*args, env={}, input=None, cwd=None,
    timeout=60) -> Result, like the nomira fixture; `input` is the bytes of
    standard input. start(...) runs it in the background instead and returns
    the Popen (standard input empty, standard output piped, standard error
    piped unless given), ended at the test's end if the test has not waited
    for it."""

    def __init__(self, home):
        self.home = home
        self.started = []

    def __call__(self, *args, **options):
        return run_binary(self.home, *args, binary=BATCH_BINARY, **options)

    def start(self, *args, env=None, cwd=None, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL):
        process = subprocess.Popen(
            [BATCH_BINARY, *args],
            env=binary_environment(self.home, env),
            stdin=stdin,
            stdout=subprocess.PIPE,
            stderr=stderr,
            cwd=cwd,
        )
        self.started.append(process)
        return process

    def stop(self):
        for process in self.started:
            if process.poll() is None:
                process.kill()
            process.communicate()


@pytest.fixture
def nomira_batch(home):
    """A BatchRunner for NOMIRA_BATCH_BIN; the case is skipped when it is
    not set."""
    if not BATCH_BINARY:
        pytest.skip("NOMIRA_BATCH_BIN is not set")
    runner = BatchRunner(home)
    yield runner
    runner.stop()


def usage_options(nomira):
    """{name: (takes a value, help line)} from the usage text of -help."""
    result = nomira("-help")
    assert result.status == 0
    entries = re.findall(r"^  -(\w+)( string)?\n    \t(.*)$", result.err.decode(), re.M)
    return {name: (bool(string), help_text) for name, string, help_text in entries}
