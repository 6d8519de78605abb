"""Shared fixtures for the black-box suite: run the real binary in a
controlled environment (an empty one plus what a case sets, and a fresh home
directory) and capture its streams and status exactly."""

import dataclasses
import os
import re
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
pytest_plugins = ["standin_fixtures"]

BINARY = os.environ.get("NOMIRA_BIN", "")

# The version is set once, in the project's CMakeLists.txt; the build passes
# it to the program and the man page.
_CMAKE_LISTS = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
with open(_CMAKE_LISTS, encoding="utf-8") as _lists:
    PROJECT_VERSION = re.search(r"project\(nomira VERSION ([0-9.]+)", _lists.read())[1]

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


@pytest.fixture
def home(tmp_path):
    directory = tmp_path / "home"
    directory.mkdir()
    return directory


def run_binary(home, *args, env=None, argv0=None, stdout=subprocess.PIPE, timeout=60, cwd=None):
    """Runs the binary in an empty environment plus `env`, with HOME set to
    `home` unless `env` overrides it; entries whose value is None are left
    out."""
    environment = {k: os.environ[k] for k in PASS_THROUGH if k in os.environ}
    environment["HOME"] = str(home)
    for key, value in (env or {}).items():
        if value is None:
            environment.pop(key, None)
        else:
            environment[key] = value
    completed = subprocess.run(
        [argv0 if argv0 is not None else BINARY, *args],
        executable=BINARY,
        env=environment,
        stdin=subprocess.DEVNULL,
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


def usage_options(nomira):
    """{name: (takes a value, help line)} from the usage text of -help."""
    result = nomira("-help")
    assert result.status == 0
    entries = re.findall(r"^  -(\w+)( string)?\n    \t(.*)$", result.err.decode(), re.M)
    return {name: (bool(string), help_text) for name, string, help_text in entries}
