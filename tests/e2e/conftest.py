"""Shared fixtures for the black-box suite: run the real binary in a
controlled environment (an empty one plus what a case sets, and a fresh home
directory) and capture its streams and status exactly."""

import dataclasses
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
pytest_plugins = ["standin_fixtures"]

BINARY = os.environ.get("NOMIRA_BIN", "")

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


@pytest.fixture
def nomira(home):
    """Returns run(*args, env={}, argv0=None, stdout=PIPE, timeout=60, cwd=None).

    env entries whose value is None are left out; HOME is the fresh home
    directory unless the case overrides it."""

    def run(*args, env=None, argv0=None, stdout=subprocess.PIPE, timeout=60, cwd=None):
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

    return run
