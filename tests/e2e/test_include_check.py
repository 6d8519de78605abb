"""The include-direction check that the test command runs over src/: it
must pass on the tree and catch each kind of wrong include."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-includes.py"


def run_check(tree):
    return subprocess.run([sys.executable, str(CHECK), str(tree)], capture_output=True, text=True)


def write_tree(base, files):
    for path, includes in files.items():
        target = base / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text("".join(f'#include "{name}"\n' for name in includes))


def test_the_project_tree_passes():
    result = run_check(ROOT / "src")
    assert (result.returncode, result.stdout) == (0, "")


@pytest.mark.parametrize("files, finding", [
    ({"core/a.hpp": ["batch/b.hpp"], "batch/b.hpp": []},
     "core/a.hpp: includes batch/b.hpp: core may include only core/"),
    ({"nomira/a.cpp": ["batch/b.hpp"], "batch/b.hpp": []},
     "nomira/a.cpp: includes batch/b.hpp: nomira may include only core/ and nomira/"),
    ({"core/transport.cpp": ["core/settings.hpp"], "core/settings.hpp": []},
     "core/transport.cpp: includes core/settings.hpp, which core/transport must not know"),
    ({"core/csv.hpp": ["core/service.hpp"], "core/service.hpp": []},
     "core/csv.hpp: includes core/service.hpp, which core/csv must not know"),
    ({"core/a.cpp": ["core/b.hpp"], "core/b.hpp": ["core/a.hpp"], "core/a.hpp": []},
     "include cycle: core/a -> core/b -> core/a"),
    # A platform sibling is its module: its include counts for the module.
    ({"core/platform_win32.cpp": ["core/x.hpp"], "core/x.hpp": ["core/platform.hpp"],
      "core/platform.hpp": []},
     "include cycle: core/platform -> core/x -> core/platform"),
])
def test_wrong_includes_are_named(tmp_path, files, finding):
    write_tree(tmp_path, files)
    result = run_check(tmp_path)
    assert result.returncode == 1
    assert finding in result.stdout.splitlines()


def test_a_module_and_its_own_header_are_no_cycle(tmp_path):
    write_tree(tmp_path, {"core/a.cpp": ["core/a.hpp"], "core/a.hpp": [],
                          "batch/b.cpp": ["batch/b.hpp", "core/a.hpp"], "batch/b.hpp": []})
    assert run_check(tmp_path).returncode == 0
