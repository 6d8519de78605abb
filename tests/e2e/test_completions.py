"""The shell completion scripts that the build writes, for nomira,
nomira-batch and nomira-summary: each names exactly the options of the
program's usage text, and offers text and json for nomira's -out, csv and
jsonl for nomira-batch's -format, table, csv and json for nomira-summary's
-format, and file names for the options that take a file. The bash, zsh and fish scripts are run in their
shells; PowerShell is not at hand on this platform, so its script is read."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from conftest import UNDER_WINE, run_binary, usage_options

DIRECTORY = Path(os.environ.get("NOMIRA_COMPLETIONS_DIR", "") or "/nonexistent")
SUMMARY_BINARY = os.environ.get("NOMIRA_SUMMARY_BIN", "")
BATCH_BINARY = os.environ.get("NOMIRA_BATCH_BIN", "")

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
            for m in re.finditer(r"^  '\*-([\w-]+)\[[^\n]*?\](:)?", text, re.M)}


def fish_options(text):
    return {m.group(1): m.group(2) is not None
            for m in re.finditer(r"^complete -c [\w-]+ -o ([\w-]+)( -[xr])?", text, re.M)}


def powershell_options(text):
    return {m.group(1): m.group(2) == "true"
            for m in re.finditer(r"Name = '-([\w-]+)'; Help = '(?:[^']|'')*'; Valued = \$(\w+)",
                                 text)}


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


def bash_complete(*words, command="nomira"):
    """What the bash script offers with the cursor on the last word."""
    function = "_" + command.replace("-", "_")
    program = (
        'source "$1"; shift; COMP_WORDS=(%s "$@"); COMP_CWORD=$#; %s;'
        ' printf "%%s\\n" "${COMPREPLY[@]}"' % (command, function))
    completed = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", program, "bash", DIRECTORY / (command + ".bash"),
         *words],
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
    (["Anna", "-s"], []),  # a plain word ends the options
    (["--", "-s"], []),
]


@pytest.mark.parametrize("words, offered", SHELL_CASES + [
    (["--stats", "-v"], ["-version"]),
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
def test_fish_completion(tmp_path, words, offered, command="nomira", cwd=None):
    line = command + " " + " ".join(words)
    completed = subprocess.run(
        ["fish", "--no-config", "-c", "source $argv[1]; complete -C $argv[2]",
         str(DIRECTORY / (command + ".fish")), line],
        capture_output=True, text=True, timeout=30, check=True, cwd=cwd,
        env={"HOME": str(tmp_path), "PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    assert sorted(entry.split("\t")[0] for entry in completed.stdout.splitlines()) == sorted(offered)


def as_inserted(offered):
    """A candidate as bash and zsh insert it: quoted for the shell."""
    return ["\\;" if word == ";" else word for word in offered]


# Drives an interactive zsh on a pseudo-terminal: types the line and a tab,
# and records every candidate that the completion system adds.
ZSH_DRIVER = r"""
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "fpath=(${(q)1} \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "compadd () { builtin compadd -A hits \"\$@\"; print -rl -- \$hits >> ${(q)2};
  builtin compadd \"\$@\" }"
zpty -w z 'finish () { print -r -- "${(U):-finished}"; exit }'
zpty -w z 'zle -N finish; bindkey "^X" finish'
zpty -n -w z "$3"$'\t\C-x'
seen=
for i in {1..200}; do
  while zpty -r -t z chunk; do seen+=$chunk; done
  [[ $seen == *FINISHED* ]] && break
  sleep 0.05
done
zpty -d z
"""


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
@pytest.mark.parametrize("words, offered", SHELL_CASES)
def test_zsh_completion(tmp_path, words, offered, command="nomira", cwd=None):
    driver = tmp_path / "driver.zsh"
    driver.write_text(ZSH_DRIVER)
    candidates = tmp_path / "candidates"
    candidates.touch()
    subprocess.run(["zsh", "-f", str(driver), str(DIRECTORY), str(candidates),
                    command + " " + " ".join(words)],
                   check=True, timeout=60, capture_output=True, cwd=cwd,
                   env={"HOME": str(tmp_path), "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                        "TERM": "dumb"})
    assert sorted(set(candidates.read_text().split())) == sorted(offered)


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
        "share/bash-completion/completions/nomira-summary": "nomira-summary.bash",
        "share/zsh/site-functions/_nomira-summary": "_nomira-summary",
        "share/fish/vendor_completions.d/nomira-summary.fish": "nomira-summary.fish",
        "share/nomira/completions/nomira-summary.ps1": "nomira-summary.ps1",
        "share/bash-completion/completions/nomira-batch": "nomira-batch.bash",
        "share/zsh/site-functions/_nomira-batch": "_nomira-batch",
        "share/fish/vendor_completions.d/nomira-batch.fish": "nomira-batch.fish",
        "share/nomira/completions/nomira-batch.ps1": "nomira-batch.ps1",
    }
    if UNDER_WINE:
        # The Windows package is one folder, and PowerShell its shell.
        installed = {"nomira.ps1": "nomira.ps1", "nomira-summary.ps1": "nomira-summary.ps1",
                     "nomira-batch.ps1": "nomira-batch.ps1"}
    for path, name in installed.items():
        assert (tmp_path / path).read_bytes() == (DIRECTORY / name).read_bytes(), path


# --- nomira-summary ------------------------------------------------------------

SUMMARY_ALL = ["-by", "-delimiter", "-format", "-labels", "-methods", "-min-probability", "-sample", "-seed",
               "-svg", "-top", "-truth", "-version"]
SUMMARY_CASES = [
    (["-"], SUMMARY_ALL),
    (["-f"], ["-format"]),
    (["-format", ""], ["table", "csv", "json"]),
    (["-format", "c"], ["csv"]),
    (["-delimiter", ""], [",", ";", "tab"]),
    (["-top", "5", "-mi"], ["-min-probability"]),
    (["results.csv", "-t"], []),  # a plain word ends the options
]


@pytest.mark.skipif(not SUMMARY_BINARY, reason="NOMIRA_SUMMARY_BIN is not set")
@pytest.mark.parametrize("name, reader", [
    ("nomira-summary.bash", bash_options),
    ("_nomira-summary", zsh_options),
    ("nomira-summary.fish", fish_options),
    ("nomira-summary.ps1", powershell_options),
])
def test_summary_script_names_exactly_the_options(tmp_path, name, reader):
    result = run_binary(tmp_path, "-help", binary=SUMMARY_BINARY)
    entries = re.findall(r"^  -([\w-]+)( string)?\n", result.err.decode(), re.M)
    assert reader(script(name)) == {option: bool(valued) for option, valued in entries}


@pytest.mark.parametrize("name, pattern", [
    ("_nomira-summary", r"'\*-format\[[^\n]*\]:format:\(table csv json\)'"),
    ("_nomira-summary", r"'\*-svg\[[^\n]*\]:svg:_files'"),
    ("nomira-summary.fish", r"complete -c nomira-summary -o svg -r "),
    ("nomira-summary.ps1", r"Name = '-format';[^\n]*Choices = @\('table', 'csv', 'json'\)"),
    # Where the script offers nothing, bash offers file names: the input file.
    ("nomira-summary.bash", r"complete -o default -F _nomira_summary nomira-summary "),
])
def test_summary_values_and_files_are_offered(name, pattern):
    assert re.search(pattern, script(name))


@pytest.mark.parametrize("words, offered", SUMMARY_CASES)
def test_summary_bash_completion(words, offered):
    assert sorted(bash_complete(*words, command="nomira-summary")) == sorted(as_inserted(offered))


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
@pytest.mark.parametrize("words, offered", SUMMARY_CASES[:-1])
def test_summary_fish_completion(tmp_path, words, offered):
    test_fish_completion(tmp_path, words, offered, command="nomira-summary")


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
@pytest.mark.parametrize("words, offered", SUMMARY_CASES[:-1])
def test_summary_zsh_completion(tmp_path, words, offered):
    test_zsh_completion(tmp_path, words, as_inserted(offered), command="nomira-summary")


# --- nomira-batch --------------------------------------------------------------

BATCH_ALL = ["-bom", "-cache", "-defuse-formulas", "-delimiter", "-dry-run", "-force", "-format",
             "-jobs", "-key", "-max-age", "-o", "-origin", "-rate", "-refresh", "-resume", "-retry-failed",
             "-version"]
BATCH_CASES = [
    (["-"], BATCH_ALL),
    (["-f"], ["-force", "-format"]),
    (["-o"], ["-o", "-origin"]),
    (["-format", ""], ["csv", "jsonl"]),
    (["-format", "j"], ["jsonl"]),
    (["-jobs", "4", "-d"], ["-defuse-formulas", "-delimiter", "-dry-run"]),
    (["-delimiter", ""], [",", ";", "tab"]),
    (["-delimiter", "t"], ["tab"]),
    (["-max-age", "30d", "-re"], ["-refresh", "-resume", "-retry-failed"]),
    (["-o", "out.csv", "-rat"], ["-rate"]),
    (["names.csv", "-j"], []),  # a plain word ends the options
]


@pytest.mark.skipif(not BATCH_BINARY, reason="NOMIRA_BATCH_BIN is not set")
@pytest.mark.parametrize("name, reader", [
    ("nomira-batch.bash", bash_options),
    ("_nomira-batch", zsh_options),
    ("nomira-batch.fish", fish_options),
    ("nomira-batch.ps1", powershell_options),
])
def test_batch_script_names_exactly_the_options(tmp_path, name, reader):
    result = run_binary(tmp_path, "-help", binary=BATCH_BINARY)
    entries = re.findall(r"^  -([\w-]+)( string)?\n", result.err.decode(), re.M)
    assert entries
    assert reader(script(name)) == {option: bool(valued) for option, valued in entries}


@pytest.mark.parametrize("name, pattern", [
    ("_nomira-batch", r"'\*-format\[[^\n]*\]:format:\(csv jsonl\)'"),
    ("nomira-batch.ps1", r"Name = '-format';[^\n]*Choices = @\('csv', 'jsonl'\)"),
    ("_nomira-batch", r"'\*-delimiter\[[^\n]*\]:delimiter:\(, \\; tab\)'"),
    ("nomira-batch.ps1", r"Name = '-delimiter';[^\n]*Choices = @\(',', ';', 'tab'\)"),
    # The options that take a file, and only they, complete file names.
    ("_nomira-batch", r"'\*-o\[[^\n]*\]:o:_files'"),
    ("_nomira-batch", r"'\*-cache\[[^\n]*\]:cache:_files'"),
    ("nomira-batch.fish", r"complete -c nomira-batch -o o -r "),
    ("nomira-batch.fish", r"complete -c nomira-batch -o cache -r "),
    ("nomira-batch.fish", r"complete -c nomira-batch -o max-age -x "),
    # Where the script offers nothing, bash offers file names: the input file.
    ("nomira-batch.bash", r"complete -o default -F _nomira_batch nomira-batch nomira-batch.exe\n"),
])
def test_batch_values_and_files_are_offered(name, pattern):
    assert re.search(pattern, script(name))


@pytest.mark.parametrize("words, offered", BATCH_CASES + [
    (["-format", "=", "c"], ["csv"]),
])
def test_batch_bash_completion(words, offered):
    assert sorted(bash_complete(*words, command="nomira-batch")) == sorted(as_inserted(offered))


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
@pytest.mark.parametrize("words, offered", BATCH_CASES[:-1])
def test_batch_fish_completion(tmp_path, words, offered):
    test_fish_completion(tmp_path, words, offered, command="nomira-batch")


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
@pytest.mark.parametrize("words, offered", BATCH_CASES[:-1])
def test_batch_zsh_completion(tmp_path, words, offered):
    test_zsh_completion(tmp_path, words, as_inserted(offered), command="nomira-batch")


# A file option's value is a file name of the working directory; another
# option's value is not.
FILE_VALUE_CASES = [
    (["-cache", ""], ["answers.db"]),
    (["-o", "ans"], ["answers.db"]),
    (["-jobs", ""], []),
]


def folder_with_a_file(tmp_path):
    folder = tmp_path / "work"
    folder.mkdir()
    (folder / "answers.db").touch()
    return folder


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is not installed")
@pytest.mark.parametrize("words, offered", FILE_VALUE_CASES)
def test_batch_fish_completes_files_for_file_options(tmp_path, words, offered):
    test_fish_completion(tmp_path, words, offered, command="nomira-batch",
                         cwd=folder_with_a_file(tmp_path))


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
@pytest.mark.parametrize("words, offered", FILE_VALUE_CASES)
def test_batch_zsh_completes_files_for_file_options(tmp_path, words, offered):
    test_zsh_completion(tmp_path, words, offered, command="nomira-batch",
                        cwd=folder_with_a_file(tmp_path))
