"""The documents agree with the programs: the guides' and the man pages'
option lists and synopses match the usage texts, the version comes from the
project, every message in the troubleshooting guide is one the program
really gives (each failure is provoked here), the quick start's stand-in
script and the batch example work as the documents show, every document
says what the answers are, and every link between the documents leads to a
file and a heading that exist."""

import concurrent.futures
import json
import os
import re
import subprocess
from collections import Counter
from pathlib import Path

import pytest

import standin as standin_lib
from conftest import BINARY, PROJECT_VERSION, UNDER_WINE, run_binary, usage_options

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
HACKING = (ROOT / "HACKING.md").read_text()
GUIDES = ROOT / "doc"
NOMIRA_GUIDE = (GUIDES / "nomira.md").read_text()
BATCH_GUIDE = (GUIDES / "batch.md").read_text()
SUMMARY_GUIDE = (GUIDES / "summary.md").read_text()
TROUBLESHOOTING = (GUIDES / "troubleshooting.md").read_text()
MAN_PAGE = Path(os.environ.get("NOMIRA_MAN_PAGE", "") or "/nonexistent")
needs_man_page = pytest.mark.skipif(
    not MAN_PAGE.is_file(), reason="NOMIRA_MAN_PAGE names no built man page")
BATCH_BINARY = os.environ.get("NOMIRA_BATCH_BIN", "")
BATCH_MAN_PAGE = Path(os.environ.get("NOMIRA_BATCH_MAN_PAGE", "") or "/nonexistent")
needs_batch = pytest.mark.skipif(not BATCH_BINARY, reason="NOMIRA_BATCH_BIN is not set")
needs_batch_man_page = pytest.mark.skipif(
    not BATCH_BINARY or not BATCH_MAN_PAGE.is_file(),
    reason="NOMIRA_BATCH_BIN is not set or NOMIRA_BATCH_MAN_PAGE names no built man page")
SUMMARY_BINARY = os.environ.get("NOMIRA_SUMMARY_BIN", "")
SUMMARY_MAN_PAGE = Path(os.environ.get("NOMIRA_SUMMARY_MAN_PAGE", "") or "/nonexistent")
needs_summary = pytest.mark.skipif(not SUMMARY_BINARY, reason="NOMIRA_SUMMARY_BIN is not set")
needs_summary_man_page = pytest.mark.skipif(
    not SUMMARY_BINARY or not SUMMARY_MAN_PAGE.is_file(),
    reason="NOMIRA_SUMMARY_BIN is not set or NOMIRA_SUMMARY_MAN_PAGE names no built man page")


def headings(text):
    """[(level, title, line index)] of the Markdown headings of `text`, those
    in code blocks (a shell's comments) aside."""
    found, fenced = [], False
    for index, line in enumerate(text.splitlines()):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced and (match := re.match(r"(#+) (.*)$", line)):
            found.append((len(match[1]), match[2], index))
    return found


def section(text, title, level=2):
    """The section of `text` under the heading `title` at `level` (2 for
    "## "), up to the next heading at that level or above."""
    lines = text.splitlines()
    marks = headings(text)
    (start,) = [index for depth, name, index in marks if (depth, name) == (level, title)]
    ends = [index for depth, _, index in marks if index > start and depth <= level]
    return "\n".join(lines[start:ends[0] if ends else len(lines)]) + "\n"


def table_rows(text):
    """The body rows of the first Markdown table in `text`, as lists of cells
    ("\\|" inside a cell is a literal bar)."""
    rows = []
    for line in text.splitlines():
        if not line.startswith("|"):
            if rows:
                break
            continue
        cells = [cell.strip().replace("\\|", "|")
                 for cell in re.split(r"(?<!\\)\|", line.strip())[1:-1]]
        rows.append(cells)
    return [row for row in rows[1:] if not set("".join(row)) <= set("-: ")]


def man_section(name, page=MAN_PAGE):
    text = page.read_text()
    start = text.index("\n.SH " + name + "\n")
    end = text.find("\n.SH ", start + 1)
    return text[start:end]


def man_text(line):
    """The words of one macro line as printed: .B/.I/.BI/.RB/.IR and friends
    run their quoted arguments together without blanks."""
    macro, _, rest = line.partition(" ")
    arguments = re.findall(r'"([^"]*)"|(\S+)', rest)
    words = [quoted or plain for quoted, plain in arguments]
    joiner = "" if len(macro) == 3 else " "
    return joiner.join(words).replace("\\-", "-")


# --- Version ----------------------------------------------------------------


def test_vcpkg_manifest_carries_the_project_version():
    # The program's own version line is checked against it in test_cli.
    assert json.loads((ROOT / "vcpkg.json").read_text())["version"] == PROJECT_VERSION


@needs_man_page
def test_man_page_carries_the_project_version():
    header = re.search(r"^\.TH .*$", MAN_PAGE.read_text(), re.M)[0]
    assert '"nomira %s"' % PROJECT_VERSION in header


# --- Options and synopsis ----------------------------------------------------


def assert_option_table_matches(rows, usage, name_pattern):
    """A guide's option table names exactly the usage's options (-h/-help
    aside), says which take a value, and begins each meaning with the
    usage's help line."""
    documented = {}
    for option, value, meaning in rows:
        names = re.findall(name_pattern, option)
        if names == ["h", "help"]:
            continue
        (name,) = names
        documented[name] = (value == "string", meaning)
    assert documented.keys() == usage.keys()
    for name, (takes_value, help_line) in usage.items():
        assert documented[name][0] == takes_value, name
        assert documented[name][1].startswith(help_line), name


def test_guide_option_table_matches_the_usage_text(nomira):
    assert_option_table_matches(table_rows(section(NOMIRA_GUIDE, "Usage")),
                                usage_options(nomira), r"`-(\w+)`")


def guide_synopsis():
    block = re.search(r"```\n(nomira .*?)```", section(NOMIRA_GUIDE, "Usage"), re.S)[1]
    return block.splitlines()


def test_guide_synopsis_uses_only_real_options(nomira):
    usage = usage_options(nomira)
    named = set()
    for line in guide_synopsis():
        named |= set(re.findall(r"(?<!\w)-(\w+)", line))
    assert named == set(usage) | {"help"}


@needs_man_page
def test_man_synopsis_is_the_guide_synopsis():
    forms = man_section("SYNOPSIS").split("\n.SY ")[1:]
    rendered = []
    for form in forms:
        lines = form.split("\n.YS")[0].splitlines()
        rendered.append(" ".join([lines[0]] + [man_text(line) for line in lines[1:]]))
    assert rendered == guide_synopsis()


@needs_man_page
def test_man_options_match_the_usage_text(nomira):
    usage = usage_options(nomira)
    entries = man_section("OPTIONS").split("\n.TP\n")[1:]
    documented = {}
    for entry in entries:
        tag, *text = entry.strip().splitlines()
        names = re.findall(r"\\-(\w+)", tag)
        if names == ["h", "help"]:
            continue
        (name,) = names
        description = " ".join(man_text(".X " + line) if line.startswith(".") else line
                               for line in text).replace("\\-", "-")
        documented[name] = ('" string"' in tag, description)
    assert documented.keys() == usage.keys()
    for name, (takes_value, help_line) in usage.items():
        assert documented[name][0] == takes_value, name
        assert documented[name][1].startswith(help_line), name


# --- Troubleshooting -----------------------------------------------------------

KEY = {"NOMIRA_KEY": "key-5ecret"}
REMOTE = "api.nomira.test"


# Certificate failures are worded by the TLS library: OpenSSL on Linux,
# Schannel in the Windows build.
OPENSSL_WORDING = ("SSL certificate problem", "SSL: no alternative", "error setting certificate")


# Schannel's verdicts on the Windows store itself (SEC_E_...) cannot be
# provoked under wine: its Schannel takes any certificate when no bundle is
# named, so those rows are checked by no build (their wording is libcurl's,
# with the system's text after " - ").
WINDOWS_STORE_WORDING = ("SEC_E_UNTRUSTED_ROOT", "SEC_E_WRONG_PRINCIPAL", "SEC_E_CERT_EXPIRED")
WINDOWS_ONLY_WORDING = ("schannel:", "SSL_CERT_DIR is not supported on Windows",
                        "SEC_E_NO_CREDENTIALS")


def for_this_build(documented):
    if any(words in documented for words in WINDOWS_STORE_WORDING):
        return False
    if any(words in documented for words in WINDOWS_ONLY_WORDING):
        return UNDER_WINE
    return not (UNDER_WINE and any(words in documented for words in OPENSSL_WORDING))


def troubleshooting_rows():
    rows = table_rows(TROUBLESHOOTING)
    messages = [re.fullmatch(r"`(.*)`", row[0])[1] for row in rows]
    return [message for message in messages if for_this_build(message)]


def message_pattern(documented):
    """A documented message as a pattern: "…" stands for any text."""
    return re.compile(".*".join(re.escape(part) for part in documented.split("…")))


@pytest.fixture(scope="module")
def messages(standin_pki, tmp_path_factory):
    """{case: first line on standard error} for every failure a user can meet,
    each provoked once against stand-in servers and proxies."""
    home = tmp_path_factory.mktemp("home")
    started = []

    def start(kind=standin_lib.Server, *arguments, **options):
        server = kind(*arguments, **options).start()
        started.append(server)
        return server

    def answering(reply):
        server = start(standin_lib.Server, standin_pki)
        server.route("GET", "/v2/statistic", reply)
        return server.env(**KEY)

    try:
        good = start(standin_lib.Server, standin_pki)
        proxies = {}
        for mode in ("407", "502"):
            proxies[mode] = start(standin_lib.Proxy, good.port, mode=mode)
        cases = {
            "no key": ([], {}),
            "no name": ([], KEY),
            "origin without a name": (["-origin"], KEY),
            "plain base address": (["-stats"], {**KEY, "NOMIRA_BASE_URL": "http://localhost"}),
            "unresolvable host": (["-stats"], {**KEY, "NOMIRA_BASE_URL": "https://nomira.invalid"}),
            "refused connection": (["-stats"], {**KEY, "NOMIRA_BASE_URL": "https://127.0.0.1:1"}),
            "missing bundle": (["-stats"], good.env(**KEY, SSL_CERT_FILE="/nonexistent/ca.pem")),
            "unresolvable proxy": (["-stats"], good.env(
                host=REMOTE, **KEY, HTTPS_PROXY="http://proxy.invalid:3128")),
            "key with a line break": (["-stats"], good.env(NOMIRA_KEY="key\n")),
            "HTML page": (["-stats"], answering(
                {"body": b"<html><body>Log in to the guest network</body></html>",
                 "headers": [("Content-Type", "text/html")]})),
            "stalled headers": (["-stats"], answering({"json": {}, "delay_headers": 30})),
            "stalled body": (["-stats"], answering({"body": b"x" * 100, "trickle": (1, 0.5)})),
            "undefined option": (["-Stats"], KEY),
            "missing value": (["-key"], {}),
            "bad switch value": (["-stats=no"], {}),
            "bad syntax": (["---stats"], {}),
        }
        if UNDER_WINE:
            # Asks SSPI for the logged-on user's credentials, which wine's user lacks.
            logon = start(standin_lib.Proxy, good.port, mode="windows-auth")
            cases["proxy wanting the logged-on user"] = (["-stats"], good.env(
                host=REMOTE, **KEY, HTTPS_PROXY=logon.url))
            cases["certificate directory"] = (["-stats"], good.env(**KEY, SSL_CERT_DIR="C:\\certs"))
        for status in (401, 403, 429, 500, 503):
            cases["status %d" % status] = (["-stats"], answering(
                {"status": status, "json": {"error": "example"}}))
        for variant in ("untrusted", "expired", "wrong_host"):
            server = start(standin_lib.Server, standin_pki, cert=variant)
            cases["certificate " + variant] = (["-stats"], server.env(**KEY))
        for mode, proxy in proxies.items():
            cases["proxy " + mode] = (["-stats"], good.env(host=REMOTE, **KEY, HTTPS_PROXY=proxy.url))

        def provoke(case):
            arguments, env = cases[case]
            result = run_binary(home, *arguments, env=env)
            assert result.status in (1, 2), (case, result)
            return result.err.decode(errors="replace").splitlines()[0]

        # In parallel: the two time-limit cases take ten seconds each.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            return dict(zip(cases, pool.map(provoke, cases)))
    finally:
        for server in reversed(started):
            server.stop()


@pytest.mark.parametrize("documented", troubleshooting_rows())
def test_troubleshooting_message_is_one_the_program_gives(messages, documented):
    pattern = message_pattern(documented)
    assert any(pattern.fullmatch(message) for message in messages.values()), messages


def test_every_provoked_failure_has_a_troubleshooting_row(messages):
    patterns = [message_pattern(row) for row in troubleshooting_rows()]
    unexplained = {case: message for case, message in messages.items()
                   if not any(pattern.fullmatch(message) for pattern in patterns)}
    assert unexplained == {}, "\n".join(f"{k}: {v}" for k, v in unexplained.items())


@needs_man_page
def test_man_page_diagnostics_are_messages_the_program_gives(messages):
    tags = re.findall(r"^\.TP\n\.B (.*)$", man_section("DIAGNOSTICS"), re.M)
    assert tags
    for tag in tags:
        documented = tag.replace("\\[u2026]", "…").replace("\\(dq", '"').replace("\\-", "-")
        if not for_this_build(documented):
            continue
        pattern = message_pattern(documented)
        assert any(pattern.fullmatch(message) for message in messages.values()), documented


def troubleshooting_script():
    return re.search(r"A script tells the kinds apart.*?```sh\n(.*?)```", TROUBLESHOOTING,
                     re.S)[1]


@pytest.mark.parametrize("reply, printed", [
    ({"json": {"remaining_credits": 7}}, "--- Account Statistics ---"),
    ({"status": 401, "json": {"error": "bad key"}}, "fix the key"),
    ({"status": 429, "json": {"error": "slow down"}}, "retry later"),
    ({"status": 503, "body": b""}, "retry later"),
    ({"body": b"<html></html>"}, "not the service: check NOMIRA_BASE_URL"),
    ({"status": 404, "body": b"gone"}, "failed with status 1: API Error (404): gone"),
])
def test_troubleshooting_script_tells_the_kinds_apart(standin, tmp_path, reply, printed):
    standin.route("GET", "/v2/statistic", reply)
    program = 'nomira() { "$NOMIRA_BIN" "$@"; }\n' + troubleshooting_script()
    completed = subprocess.run(
        ["bash", "-c", program], cwd=tmp_path, capture_output=True, text=True, timeout=60,
        env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path),
             "NOMIRA_BIN": os.path.abspath(BINARY), **standin.env(**KEY)})
    assert completed.stdout.splitlines()[0] == printed


# --- The stand-in kept running ------------------------------------------------


def test_standin_script_points_a_shell_at_the_service(tmp_path):
    environment = {**os.environ, "NOMIRA_STANDIN_DIR": str(tmp_path / "standin")}
    if UNDER_WINE:
        # The host shell's certificate directory reaches the Windows process
        # under wine, which refuses it: a Windows shell has none.
        environment.pop("SSL_CERT_DIR", None)
    script = ROOT / "scripts" / "standin.sh"
    try:
        # As the README's quick start does it, from a shell of its own.
        shell = subprocess.run(
            ["bash", "-c", 'eval "$(bash "$1")" && "$2" -stats && echo "pid=$(cat "$3")"',
             "bash", script, BINARY, tmp_path / "standin" / "pid"],
            env=environment, capture_output=True, text=True, timeout=120)
        assert shell.returncode == 0, shell.stderr
        assert "Remaining Credits: 850" in shell.stdout
        pid = int(re.search(r"pid=(\d+)", shell.stdout)[1])
        printed = subprocess.run(["bash", script], env=environment, capture_output=True,
                                 text=True, timeout=60, check=True).stdout
        assert "# Stop it with:  kill %d " % pid in printed  # the same service, found again
        os.kill(pid, 0)
    finally:
        subprocess.run(["bash", script, "stop"], env=environment, timeout=60)
    with pytest.raises(ProcessLookupError):
        for _ in range(100):
            os.kill(pid, 0)
            subprocess.run(["sleep", "0.1"])


# --- nomira-batch ------------------------------------------------------------


def batch_usage_entries():
    """{name: (takes a value, help line)} from nomira-batch's usage text,
    the input operand included as "FILE"."""
    return program_usage_entries(BATCH_BINARY)


def program_usage_entries(binary):
    """The same for any of the programs that take an input file."""
    completed = subprocess.run([binary, "-help"], capture_output=True, timeout=60,
                               env={"HOME": "/nonexistent"})
    assert completed.returncode == 0
    entries = re.findall(r"^  -?([\w-]+)( string)?\n    \t(.*)$", completed.stderr.decode(), re.M)
    assert entries
    return {name: (bool(string), help_text) for name, string, help_text in entries}


BATCH_SECTION = "nomira-batch: a whole CSV file"
SUMMARY_SECTION = "nomira-summary: figures from a batch's results"


def batch_guide_synopsis():
    return re.search(r"```\n(nomira-batch .*?)```", section(BATCH_GUIDE, "Usage"), re.S)[1].splitlines()


def synopsis_options(lines):
    """{name: value word or None} for every option the synopsis lines name,
    and the operands (words in brackets that are not options)."""
    options, operands = {}, set()
    for line in lines:
        for option, value in re.findall(r"(?<![\w-])-([\w-]+)(?: (\w+))?", line):
            options[option] = value or None
        operands |= set(re.findall(r"\[([A-Z]+)\]", line))
    return options, operands


@needs_batch
def test_batch_guide_synopsis_names_the_usage_options():
    usage = batch_usage_entries()
    options, operands = synopsis_options(batch_guide_synopsis())
    assert operands == {"FILE"}
    assert options.keys() == (usage.keys() - {"FILE"}) | {"help"}
    for name, value in options.items():
        takes_value = name != "help" and usage[name][0]
        assert (value is not None) == takes_value, name


@needs_batch
def test_batch_guide_option_table_matches_the_usage_text():
    assert_option_table_matches(table_rows(section(BATCH_GUIDE, "Usage")),
                                batch_usage_entries(), r"`-?([\w-]+)`")


@needs_batch_man_page
def test_batch_man_page_carries_the_project_version():
    header = re.search(r"^\.TH .*$", BATCH_MAN_PAGE.read_text(), re.M)[0]
    assert header.startswith(".TH NOMIRA-BATCH 1 ")
    assert '"nomira %s"' % PROJECT_VERSION in header


@needs_batch_man_page
def test_batch_man_synopsis_is_the_guide_synopsis():
    assert man_synopsis(BATCH_MAN_PAGE) == batch_guide_synopsis()


def man_synopsis(page):
    forms = man_section("SYNOPSIS", page).split("\n.SY ")[1:]
    rendered = []
    for form in forms:
        lines = form.split("\n.YS")[0].splitlines()
        words = [lines[0]] + [man_text(line) for line in lines[1:]]
        rendered.append(" ".join(words).replace("\\-", "-"))
    return rendered


@needs_batch_man_page
def test_batch_man_options_match_the_usage_text():
    assert_man_options_match(BATCH_MAN_PAGE, batch_usage_entries())


def assert_man_options_match(page, usage):
    documented = {}
    for entry in man_section("OPTIONS", page).split("\n.TP\n")[1:]:
        tag, *text = entry.strip().splitlines()
        names = [name.replace("\\-", "-") for name in re.findall(r"\\-((?:\w|\\-)+)", tag)]
        if names == ["h", "help"]:
            continue
        if not names:
            names = [man_text(tag)]  # the operand: .I FILE
        (name,) = names
        description = " ".join(man_text(line) if line.startswith(".") else line
                               for line in text).replace("\\-", "-")
        documented[name] = ('" string"' in tag, description)
    assert documented.keys() == usage.keys()
    for name, (takes_value, help_line) in usage.items():
        assert documented[name][0] == takes_value, name
        assert documented[name][1].startswith(help_line), name


def batch_guide_example():
    """The quick example's commands, and the transcript it shows as
    [(command, printed lines)]."""
    example = section(BATCH_GUIDE, "Quick example")
    script, shown = re.findall(r"```(?:sh)?\n(.*?)```", example, re.S)[:2]
    commands = [line.split("  #")[0].strip() for line in script.splitlines()]
    transcript = []
    for line in shown.splitlines():
        if line.startswith("$ "):
            transcript.append((line[2:], []))
        else:
            transcript[-1][1].append(line)
    return commands, transcript


def without_elapsed_time(lines):
    return [re.sub(r"\d+\.\ds elapsed$", "…s elapsed", line) for line in lines]


@needs_batch
def test_batch_guide_example_prints_what_it_shows(standin, tmp_path):
    commands, transcript = batch_guide_example()
    assert commands[0] == 'eval "$(bash scripts/standin.sh)"'  # this test's own stand-in instead
    shown = dict(transcript)
    assert set(shown) <= set(commands)
    binary = "'%s'" % os.path.abspath(BATCH_BINARY).replace("'", "'\\''")
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(tmp_path),
                   **standin.env(NOMIRA_KEY="demo-key")}
    printed = {}
    for command in commands[1:]:
        completed = subprocess.run(
            ["bash", "-c", command.replace("build/release/nomira-batch", binary) + " 2>&1"],
            cwd=tmp_path, env=environment, capture_output=True, text=True, timeout=60)
        assert completed.returncode == 0, (command, completed.stdout)
        printed[command] = completed.stdout.splitlines()
    for command, lines in shown.items():
        assert without_elapsed_time(printed[command]) == without_elapsed_time(lines), command
    # The statistics twice (the dry run, then the run), and the repeated
    # name asked once.
    assert [(r.method, r.path) for r in standin.requests] == [
        ("GET", "/v2/statistic"), ("GET", "/v2/statistic"),
        ("POST", "/v2/gender"), ("POST", "/v2/gender")]


# --- nomira-summary ----------------------------------------------------------

def summary_guide_synopsis():
    usage = section(SUMMARY_GUIDE, "Usage")
    return re.search(r"```\n(nomira-summary .*?)```", usage, re.S)[1].splitlines()


@needs_summary
def test_summary_guide_synopsis_names_the_usage_options():
    usage = program_usage_entries(SUMMARY_BINARY)
    options, operands = synopsis_options(summary_guide_synopsis())
    assert operands == {"FILE"}
    assert options.keys() == (usage.keys() - {"FILE"}) | {"help"}
    for name, value in options.items():
        takes_value = name != "help" and usage[name][0]
        assert (value is not None) == takes_value, name


@needs_summary
def test_summary_guide_option_table_matches_the_usage_text():
    assert_option_table_matches(table_rows(section(SUMMARY_GUIDE, "Usage")),
                                program_usage_entries(SUMMARY_BINARY), r"`-?([\w-]+)`")


@pytest.mark.parametrize("guide, title", [(BATCH_GUIDE, BATCH_SECTION),
                                          (SUMMARY_GUIDE, SUMMARY_SECTION)],
                         ids=["batch", "summary"])
def test_program_guide_is_its_program_section_whole(guide, title):
    # Every section on the program is under its guide's one title, so none
    # is left in another document or split off.
    assert [name for depth, name, _ in headings(guide) if depth == 1] == [title]


@needs_summary_man_page
def test_summary_man_page_carries_the_project_version():
    header = re.search(r"^\.TH .*$", SUMMARY_MAN_PAGE.read_text(), re.M)[0]
    assert header.startswith(".TH NOMIRA-SUMMARY 1 ")
    assert '"nomira %s"' % PROJECT_VERSION in header


@needs_summary_man_page
def test_summary_man_synopsis_is_the_guide_synopsis():
    assert man_synopsis(SUMMARY_MAN_PAGE) == summary_guide_synopsis()


@needs_summary_man_page
def test_summary_man_options_match_the_usage_text():
    assert_man_options_match(SUMMARY_MAN_PAGE, program_usage_entries(SUMMARY_BINARY))


# Both documents say what the figures mean, in these words.
FIGURES_STATEMENT = [
    "covers only the uncertainty of the guesses given their probabilities",
    "errors in the service's data",
    "names that classify poorly",
    "the figures describe names, not people",
]


def assert_states_what_the_figures_mean(text):
    words = plain_words(text)
    assert [claim for claim in FIGURES_STATEMENT if claim not in words] == []


def test_summary_guide_says_what_the_figures_mean():
    assert_states_what_the_figures_mean(section(SUMMARY_GUIDE, "What the figures mean"))


@needs_summary_man_page
def test_summary_man_page_says_what_the_figures_mean():
    assert_states_what_the_figures_mean(man_section("WHAT THE FIGURES MEAN", SUMMARY_MAN_PAGE))


def test_summary_guide_links_the_example_chart():
    links = re.findall(r"!\[[^\]]*\]\(([^)]+\.png)\)", SUMMARY_GUIDE)
    assert links and all((GUIDES / link).is_file() for link in links)


# --- What the answers are ----------------------------------------------------

# Each document says these three things plainly, in these words.
STATEMENT = [
    "statistical guess of gender from a name, with a probability, not a person's gender",
    "best used for aggregate figures, with the probability kept",
    "names from some regions, and names shared across genders, classify poorly",
]


def plain_words(text):
    """Text with man(7) escapes for hyphens undone and all white space one
    blank, in small letters."""
    return " ".join(text.replace("\\-", "-").split()).lower()


def assert_states_what_the_answers_are(text):
    words = plain_words(text)
    missing = [claim for claim in STATEMENT if claim not in words]
    assert missing == []


@pytest.mark.parametrize("text", [section(README, "What the answers are"), BATCH_GUIDE],
                         ids=["README", "batch guide"])
def test_documents_say_what_the_answers_are(text):
    assert_states_what_the_answers_are(text)


@needs_man_page
def test_man_page_says_what_the_answers_are():
    assert_states_what_the_answers_are(man_section("WHAT THE ANSWERS ARE"))


@needs_batch_man_page
def test_batch_man_page_says_what_the_answers_are():
    assert_states_what_the_answers_are(man_section("WHAT THE ANSWERS ARE", BATCH_MAN_PAGE))


def test_layout_names_every_module_of_src():
    """Each folder's module table under HACKING.md's Layout names exactly the
    modules in the folder (a module: a .hpp/.cpp pair, a header alone, or the
    platform module's system siblings)."""
    layout = section(HACKING, "Layout")
    for folder in ("core", "nomira", "batch", "summary"):
        heading = "The modules of `src/core/`" if folder == "core" else f"\n`src/{folder}/`:\n"
        table = layout[layout.index(heading):]
        end = table.find("\n\n", table.index("| Module |"))
        table = table[:end if end != -1 else len(table)]
        listed = set()
        for row in table_rows(table):
            listed.update(re.findall(r"`([a-z_0-9]+)`", row[0]))
        modules = {re.sub(r"_(posix|win32)$", "", path.stem)
                   for path in (ROOT / "src" / folder).iterdir() if path.suffix != ".inc"}
        assert listed == modules, folder


# --- Links between the documents ----------------------------------------------

DOCUMENTS = [ROOT / "README.md", ROOT / "HACKING.md", *sorted(GUIDES.glob("*.md"))]


def anchors(text):
    """The anchors that GitHub gives the headings of `text`: small letters,
    blanks as hyphens, other punctuation dropped, a repeated one numbered."""
    seen, found = Counter(), set()
    for _, title, _ in headings(text):
        anchor = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        found.add(f"{anchor}-{seen[anchor]}" if seen[anchor] else anchor)
        seen[anchor] += 1
    return found


def links(text):
    """The targets of the Markdown links of `text`, code blocks aside."""
    prose = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return re.findall(r"\]\(([^)\s]+)\)", prose)


@pytest.mark.parametrize("document", DOCUMENTS, ids=lambda path: path.relative_to(ROOT).as_posix())
def test_links_between_the_documents_lead_to_a_file_and_heading(document):
    broken = []
    for target in links(document.read_text()):
        if re.match(r"[a-z]+:", target):
            continue  # an address on the web
        path, _, anchor = target.partition("#")
        linked = (document.parent / path) if path else document
        if not linked.is_file() or (anchor and anchor not in anchors(linked.read_text())):
            broken.append(target)
    assert broken == []


def test_readme_links_every_guide():
    linked = {(ROOT / target.partition("#")[0]).resolve() for target in links(README)}
    assert [path.name for path in DOCUMENTS[1:] if path.resolve() not in linked] == []
