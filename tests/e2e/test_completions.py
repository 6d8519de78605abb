"""The shell completion scripts that the build writes: each names exactly the
options of the program's usage text, and offers text and json for -out. The
bash and fish scripts are run; the zsh one is checked for syntax."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import usage_options

DIRECTORY = Path(os.environ.get("NOMIRA_COMPLETIONS_DIR", "") or "/nonexistent")

pytestmark = pytest.mark.skipif(
    not DIRECTORY.is_dir(), reason="NOMIRA_COMPLETIONS_DIR names no directory of completion scripts")


def script(name):
    return (DIRECTORY / name).read_text()


def bash_options(text):
    listed = re.search(r"local options='([^']*)'", text).group(1).split()
    valued = re.search(r"local valued='([^']*)'", text).group(1).split()
    return {name.lstrip("-"): name in valued for name in listed}


def zsh_options(text):
    return {m.group(1): m.group(2) is not None
            for m in re.finditer(r"^  '\*-(\w+)\[[^\n]*?\](:)?", text, re.M)}


def fish_options(text):
    return {m.group(1): m.group(2) is not None
            for m in re.finditer(r"^complete -c nomira -o (\w+)( -x)?", text, re.M)}


def powershell_options(text):
    return {m.group(1): m.group(2) == "true"
            for m in re.finditer(r"Name = '-(\w+)'; Help = '(?:[^']|'')*'; Valued = \$(\w+)", text)}


@pytest.mark.parametrize("name, reader", [
    ("nomira.bash", bash_options),
    ("_nomira", zsh_options),
    ("nomira.fish", fish_options),
    ("nomira.ps1", powershell_options),
])
def test_script_names_exactly_the_options(nomira, name, reader):
    # Each option with whether it takes a value, as the usage text says.
    expected = {option: takes_value for option, (takes_value, _) in usage_options(nomira).items()}
    assert reader(script(name)) == expected


@pytest.mark.parametrize("name, pattern", [
    ("_nomira", r"'\*-out\[[^\n]*\]:out:\(text json\)'"),
    ("nomira.ps1", r"Name = '-out';[^\n]*Choices = @\('text', 'json'\)"),
])
def test_out_values_are_offered(name, pattern):
    assert re.search(pattern, script(name))


def bash_complete(*words):
    """What the bash script offers with the cursor on the last word."""
    program = (
        'source "$1"; shift; COMP_WORDS=(nomira "$@"); COMP_CWORD=$#; _nomira;'
        ' printf "%s\\n" "${COMPREPLY[@]}"')
    completed = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", program, "bash", DIRECTORY / "nomira.bash", *words],
        capture_output=True, text=True, timeout=30, check=True)
    return completed.stdout.split()


ALL = ["-country", "-email", "-first_name", "-full_name", "-ip", "-key", "-locale", "-origin",
       "-out", "-stats", "-version"]

SHELL_CASES = [
    (["-"], ALL),
    (["-o"], ["-origin", "-out"]),
    (["--st"], []),  # only the single-hyphen forms are offered
    (["-out", ""], ["text", "json"]),
    (["-out", "j"], ["json"]),
    (["-first_name", ""], []),
    (["-first_name", "Anna", "-s"], ["-stats"]),
    (["-first_name", "-stats", "-v"], ["-version"]),  # -stats was the name
    (["--stats", "-v"], ["-version"]),
    (["Anna", "-s"], []),  # a plain word ends the options
    (["--", "-s"], []),
]


@pytest.mark.parametrize("words, offered", SHELL_CASES + [
    (["-out", "=", "j"], ["json"]),  # bash splits -out=j at the "=" by itself
    (["-first_name", "=", "Anna", "-s"], ["-stats"]),
])
def test_bash_completion(words, offered):
    assert sorted(bash_complete(*words)) == sorted(offered)


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
@pytest.mark.parametrize("words, offered", [
    (["-"], ALL),
    (["-o"], ["-origin", "-out"]),
    (["-out", ""], ["text", "json"]),
    (["-out", "j"], ["json"]),
    (["-first_name", ""], []),
    (["-first_name", "Anna", "-s"], ["-stats"]),
])
def test_fish_completion(tmp_path, words, offered):
    line = "nomira " + " ".join(words)
    completed = subprocess.run(
        ["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
         str(DIRECTORY / "nomira.fish"), line],
        capture_output=True, text=True, timeout=30, check=True,
        env={"HOME": str(tmp_path), "PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    assert sorted(entry.split("\t")[0] for entry in completed.stdout.splitlines()) == sorted(offered)


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
def test_zsh_script_parses():
    subprocess.run(["zsh", "-n", str(DIRECTORY / "_nomira")], check=True, timeout=30)


BUILD_DIRECTORY = os.environ.get("NOMIRA_BUILD_DIR", "")


@pytest.mark.skipif(not BUILD_DIRECTORY, reason="NOMIRA_BUILD_DIR is not set")
def test_install_puts_each_script_where_its_shell_looks(tmp_path):
    cmake = os.environ.get("CMAKE_COMMAND") or "cmake"
    subprocess.run([cmake, "--install", BUILD_DIRECTORY, "--prefix", str(tmp_path)],
                   check=True, capture_output=True, timeout=120)
    installed = {
        "share/bash-completion/completions/nomira": "nomira.bash",
        "share/zsh/site-functions/_nomira": "_nomira",
        "share/fish/vendor_completions.d/nomira.fish": "nomira.fish",
        "share/nomira/completions/nomira.ps1": "nomira.ps1",
    }
    for path, name in installed.items():
        assert (tmp_path / path).read_bytes() == (DIRECTORY / name).read_bytes(), path
