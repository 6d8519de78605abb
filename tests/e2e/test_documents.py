"""Every message the documents quote is one the programs print, word for
word. The messages are found in README.md, the guides (doc/*.md) and the
man pages' sources (doc/*.1.in):

- a quoted text that begins like a message (`Error:`, `Warning:`,
  `API Error (`, a command line's message, a report line such as
  `3 rows, …`, or a program's name and a colon; MESSAGE_START): a Markdown
  code span, or the words of a man page's font macro (.B, .BR, .BI and the
  like);
- every line of an example block (a Markdown block fenced without a
  language, a man page's .EX block) but the commands in it (`$ `, `PS> `):
  what a program printed, or a file it wrote.

Each message found has a case in CASES below, which runs the programs
against the stand-in and must print it; a message without a case fails, and
so does a case whose message no document quotes any longer. Adding a case is
one line: the documented text, the case that prints it, and the values of
its placeholders.

The placeholder rule: a case's `fill` replaces each named placeholder (a
whole word, such as N, FILE or <reason>) by the value the case prints; then
"…" and "..." stand for any text. The result must be the whole of a line the
case printed (on standard error or standard output, or in a file it wrote),
or the whole of a CSV cell of such a line; with `begins`, its beginning."""

import csv
import dataclasses
import functools
import os
import re
import sqlite3
import subprocess
from pathlib import Path

import pytest

import standin as standin_lib
from conftest import BATCH_BINARY, BINARY, UNDER_WINE, binary_environment, run_binary
from test_manual_text import plain as man_plain

ROOT = Path(__file__).resolve().parents[2]
SUMMARY_BINARY = os.environ.get("NOMIRA_SUMMARY_BIN", "")
MARKDOWN = [ROOT / "README.md", *sorted((ROOT / "doc").glob("*.md"))]
MAN_PAGES = sorted((ROOT / "doc").glob("*.1.in"))

MESSAGE_START = re.compile(
    # Failures and warnings
    r"(?:Error:|Error parsing JSON: |Warning:|API Error \(|answer body larger than |"
    # the command line's
    r"flag provided but not defined: |flag needs an argument: |invalid boolean value |"
    r"bad flag syntax: |invalid value \"|-[\w-]+ needs -|more than one input file: |"
    r"options must come before |"
    # and the report lines.
    r"\d+ (?:blank )?rows?\b|Drew \d|Their answers are |nomira(?:-batch|-summary)?: )")
COMMAND_START = ("$ ", "PS> ", "C:\\> ")

# Example blocks that show no program's output, by their first line.
NOT_OUTPUT = {
    "if ! answer=$(nomira -first_name Anna -out json 2>error.txt); then": "a shell script",
    "$answer = nomira -first_name Anna -out json": "a PowerShell script",
}
# Lines of example blocks that are the user's, not a program's.
TYPED = {"^C"}


def is_synopsis(line):
    # Checked against the usage texts by test_docs.py.
    return re.match(r"nomira(-batch|-summary)? [-\[{]", line) is not None


def example_lines(lines):
    """The printed lines of one example block."""
    if not lines or lines[0] in NOT_OUTPUT or is_synopsis(lines[0]):
        return []
    return [line for line in lines if not line.startswith(COMMAND_START) and line not in TYPED]


def markdown_messages(text):
    """The quoted messages of a Markdown document."""
    found, prose, block, fence = [], [], None, None
    for line in text.splitlines():
        stripped = line.strip()
        if fence is None and stripped.startswith("```"):
            fence, block = stripped[3:], []
        elif fence is not None and stripped == "```":
            if fence == "":
                found += example_lines(block)
            fence = None
        elif fence is not None:
            block.append(line)
        else:
            prose.append(line)
    # A code span may run over a line break, which reads as a blank.
    for span in re.findall(r"`([^`]+)`", "\n".join(prose)):
        span = " ".join(span.replace("\\|", "|").split())
        if MESSAGE_START.match(span):
            found.append(span)
    return found


def man_macro_text(line):
    """The words of a font macro line as printed, without the punctuation
    that follows or precedes the quoted text as an argument of its own."""
    macro, _, rest = line.partition(" ")
    arguments = [quoted or bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', rest)]
    while arguments and re.fullmatch(r"[.,;:()]+", arguments[-1]):
        arguments.pop()
    while arguments and re.fullmatch(r"[(]+", arguments[0]):
        arguments.pop(0)
    joiner = " " if len(macro) == 2 else ""
    return man_plain(joiner.join(arguments))


def man_messages(text):
    """The quoted messages of a man page's source."""
    found, block = [], None
    for line in text.splitlines():
        if line.startswith(".EX"):
            block = []
        elif line.startswith(".EE"):
            found += example_lines(block)
            block = None
        elif block is not None:
            block.append(man_plain(line))
        elif re.match(r"\.(B|I|[BIR][BIR]) ", line):
            words = man_macro_text(line)
            if MESSAGE_START.match(words):
                found.append(words)
    return found


def documented_messages():
    """{message: [documents quoting it]}."""
    found = {}
    for path in MARKDOWN:
        for message in markdown_messages(path.read_text(encoding="utf-8")):
            found.setdefault(message, []).append(path.name)
    for path in MAN_PAGES:
        for message in man_messages(path.read_text(encoding="utf-8")):
            found.setdefault(message, []).append(path.name)
    return found


DOCUMENTED = documented_messages()


# --- Running the cases ---------------------------------------------------------

KEY = {"NOMIRA_KEY": "key-5ecret"}


class Lab:
    """Runs the programs for the cases, each run in a folder of its own (or
    one a case names, for runs that follow one another), against stand-in
    servers that live as long as the module's tests."""

    def __init__(self, pki, directory):
        self.pki = pki
        self.directory = directory
        self.home = directory / "home"
        self.home.mkdir()
        self.servers = []
        self.folders = 0
        self.outside = []  # folders made elsewhere, removed at the end

    def server(self, *routes):
        """A running stand-in; routes are (method, path, answer...)."""
        server = standin_lib.Server(self.pki).start()
        self.servers.append(server)
        for method, path, *answers in routes:
            server.route(method, path, *answers)
        return server

    def folder(self):
        self.folders += 1
        folder = self.directory / ("run%d" % self.folders)
        folder.mkdir()
        return folder

    def run(self, binary, *args, env=None, files=None, folder=None, input=None, limit=None):
        """What one run printed: its standard error's and output's lines and
        those of every file in its folder, each followed by its CSV cells.
        `files` ({name: bytes}) are written first; `limit` caps the size of
        the files the run may write (a full disk)."""
        if not binary:
            pytest.skip("the program this case runs is not built here")
        folder = folder or self.folder()
        for name, data in (files or {}).items():
            (folder / name).write_bytes(data)
        if limit is None:
            result = run_binary(self.home, *args, env=env, cwd=folder, binary=binary, input=input)
            out, err = result.out, result.err
        else:
            import resource  # POSIX only, as the cases that use it
            import signal

            def limited():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

            completed = subprocess.run([binary, *args], env=binary_environment(self.home, env),
                                       stdin=subprocess.DEVNULL, capture_output=True, cwd=folder,
                                       preexec_fn=limited, timeout=60)
            out, err = completed.stdout, completed.stderr
        texts = [err, out] + [path.read_bytes() for path in sorted(folder.iterdir())
                              if path.is_file() and path.stat().st_size < (16 << 20)]
        printed = []
        for text in texts:
            for line in text.decode("utf-8", errors="replace").split("\n"):
                printed.append(line)
                try:
                    printed += next(csv.reader([line]), [])
                except csv.Error:
                    pass
        return printed

    def nomira(self, *args, **options):
        return self.run(BINARY, *args, **options)

    def batch(self, *args, **options):
        return self.run(BATCH_BINARY, *args, **options)

    def summary(self, *args, **options):
        return self.run(SUMMARY_BINARY, *args, **options)

    def stop(self):
        for server in reversed(self.servers):
            server.stop()
        import shutil
        for folder in self.outside:
            shutil.rmtree(folder, ignore_errors=True)


def names_csv(names, header="first_name"):
    return (header + "\n" + "".join(name + "\n" for name in names)).encode()


def credits(remaining):
    return ("GET", "/v2/statistic", {"json": {"is_limit_reached": False,
                                             "remaining_credits": remaining}})


def by_name(replies):
    """A gender route's answer by the first name asked; the stand-in's own
    for other names. A list answers the name's requests in turn."""
    def reply(request):
        answers = replies.get(request.json().get("first_name", ""))
        if answers is None:
            return standin_lib.default_answer(request)
        return answers.pop(0) if isinstance(answers, list) and len(answers) > 1 else (
            answers[0] if isinstance(answers, list) else answers)
    return reply


# The quick example of the batch guide: its names.csv, the dry run and the run.
NAMES = b"id,first_name,country\n1,Anna,DE\n2,Jonas,SE\n3,Anna,DE\n"


def quick_example(lab):
    server, folder = lab.server(), lab.folder()
    env = server.env(NOMIRA_KEY="demo-key")
    return (lab.batch("-dry-run", "names.csv", env=env, files={"names.csv": NAMES}, folder=folder)
            + lab.batch("-o", "results.csv", "names.csv", env=env, folder=folder))


def quick_example_summary(lab):
    server, folder = lab.server(), lab.folder()
    lab.batch("-o", "results.csv", "names.csv", env=server.env(**KEY), files={"names.csv": NAMES},
              folder=folder)
    return lab.summary("results.csv", folder=folder)


def nomira_stats(lab, reply):
    return lab.nomira("-stats", env=lab.server(("GET", "/v2/statistic", reply)).env(**KEY))


# The cases made by one call share one run.
@functools.cache
def api_error(status):
    return lambda lab: nomira_stats(lab, {"status": status, "json": {"error": "example"}})


def html_page(lab):
    # A captive portal's or a proxy's page instead of the service's answer.
    page = {"body": b"<html><body>Log in</body></html>", "headers": [("Content-Type", "text/html")]}
    return nomira_stats(lab, page)


def batch_with(lab, data, *args, routes=(), files=None, **options):
    """nomira-batch with in.csv holding `data` (and `files`)."""
    env = lab.server(*routes).env(**KEY)
    return lab.batch(*args, "in.csv", env=env, files={"in.csv": data, **(files or {})},
                     **options)


@functools.cache
def batch_line(*args):
    """A malformed nomira-batch command line."""
    return lambda lab: lab.batch(*args, env=KEY, files={"in.csv": names_csv(["Anna"])})


def store_of(lab, data):
    """A folder with in.csv and answers.db, a store its run filled."""
    folder = lab.folder()
    batch_with(lab, data, "-cache", "answers.db", "-o", "out.csv", folder=folder)
    return folder


def oversized_store_answer(lab):
    folder = store_of(lab, names_csv(["Anna"]))
    with sqlite3.connect(folder / "answers.db") as db:
        db.execute("UPDATE answers SET body = zeroblob(?)", ((256 << 20) + 1,))
    db.close()
    return batch_with(lab, names_csv(["Anna"]), "-cache", "answers.db", folder=folder)


def full_disk(lab):
    # The new store fits; its groups of answers soon outgrow the limit. The
    # rows go to a pipe, which no file size limit reaches.
    names = ["F%05d" % k for k in range(600)]
    return batch_with(lab, names_csv(names), "-cache", "answers.db", routes=[credits(100000)],
                      limit=40 * 1024)


def row_not_finished(lab, *args):
    # Anna waits for a retry while Bob and Cy are answered, then the key is
    # refused for Dave (late, so that the others are done) and for Anna's
    # retry.
    refused = {"status": 401, "json": {"error": "bad key"}}
    replies = {"Anna": [{"status": 503, "headers": [("Retry-After", "30")], "json": {}}, refused],
               "Dave": {**refused, "delay_headers": 1}}
    return batch_with(lab, names_csv(["Anna", "Bob", "Cy", "Dave"]), *args,
                      routes=[("POST", "/v2/gender", by_name(replies))])


def row_not_finished_with_store(lab):
    return row_not_finished(lab, "-cache", "answers.db")


def store_answering_one(lab):
    """Anna from a store that holds her answer, and Jonas twice."""
    folder = store_of(lab, names_csv(["Anna"]))
    env = lab.server().env(**KEY)
    names = names_csv(["Anna", "Jonas", "Jonas"])
    return (lab.batch("-cache", "answers.db", "-dry-run", "names.csv", env=env,
                      files={"names.csv": names}, folder=folder)
            + lab.batch("-cache", "answers.db", "names.csv", env=env, folder=folder))


def answer_too_large(lab):
    return nomira_stats(lab, {"body": b"x", "body_size": (256 << 20) + 1})


def sample_drawn(lab):
    results = RESULTS + b"1,Anna,female,0.98,\n2,Bob,male,0.9,\n3,Cy,male,0.7,\n"
    return lab.summary("-sample", "2", "-seed", "17", "results.csv", files={"results.csv": results})


def resume_other_input(lab):
    folder = lab.folder()
    batch_with(lab, names_csv(["Anna", "Bob"]), "-o", "out.csv", folder=folder)
    return batch_with(lab, names_csv(["Anna", "Cy", "Dave"]), "-resume", "-o", "out.csv",
                      folder=folder)


def resume_other_delimiter(lab):
    folder = lab.folder()
    batch_with(lab, names_csv(["Anna", "Bob"]), "-o", "out.csv", folder=folder)
    return batch_with(lab, names_csv(["Anna", "Bob"]), "-delimiter", ";", "-resume", "-o",
                      "out.csv", folder=folder)


def too_few_credits(lab):
    return batch_with(lab, names_csv(["N%d" % k for k in range(1200)]))


def credits_run_out(lab):
    # More than the 64 MiB read ahead of standard input: counted only as spent.
    rows = names_csv(["Anna", "Bob", "Cy"]) + b"Anna\n" * (14 << 20)
    return lab.batch("-jobs", "1", env=lab.server(credits(2)).env(**KEY), input=rows)


NOBODY = 65534


def read_only_store(lab):
    """A store of the user's own without write permission. Root writes
    whatever the modes say, so as root the runs go as nobody, in a folder of
    nobody's own (outside the test's private folders, which SQLite's full
    path of the store must pass through) with a copy of the stand-in's CA."""
    folder = lab.folder()
    server = lab.server()
    if os.geteuid() == 0:
        import shutil
        import tempfile
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root, and no setpriv to run as another user")
        folder = Path(tempfile.mkdtemp(prefix="nomira-documents-"))
        lab.outside.append(folder)
        os.chmod(folder, 0o755)
        os.chown(folder, NOBODY, NOBODY)
        shutil.copyfile(server.ca_file, folder / "ca.pem")
        os.chmod(folder / "ca.pem", 0o444)
        env = server.env(**KEY, SSL_CERT_FILE=str(folder / "ca.pem"), HOME=str(folder))
        prefix = ["--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", BATCH_BINARY]
    else:
        setpriv, env, prefix = BATCH_BINARY, server.env(**KEY), []
    (folder / "in.csv").write_bytes(names_csv(["Anna"]))
    os.chmod(folder / "in.csv", 0o644)

    def run(*args):
        return lab.run(setpriv, *prefix, *args, "in.csv", env=env, folder=folder)

    run("-cache", "answers.db")
    os.chmod(folder / "answers.db", 0o400)
    return run("-cache", "answers.db")


def retry_dry_run(lab):
    # Rows 2 to 4 failed, 5 and 6 were never reached; Bob is asked once.
    names = ["Anna", "Bob", "Cy", "Dan", "Eve", "Bob"]
    kept = (b"first_name,gender,probability,error\nAnna,female,0.98,\n"
            + b"".join(b"%s,,,API Error (500): busy\n" % name.encode() for name in names[1:4]))
    return batch_with(lab, names_csv(names), "-resume", "-retry-failed", "-dry-run", "-o",
                      "out.csv", routes=[credits(100)], files={"out.csv": kept})


# "first_name", Anna, then half of a surrogate pair.
BROKEN_UTF16 = b"\xff\xfe" + "first_name\nAnna\n".encode("utf-16-le") + b"\x00\xdc"


def unusable_store(lab):
    return batch_with(lab, names_csv(["Anna"]), "-cache", "answers.db",
                      files={"answers.db": b"first_name\nAnna\n" * 100})


@functools.cache
def output_is_store(name):
    return lambda lab: batch_with(lab, names_csv(["Anna"]), "-cache", "answers.db", "-o", name)


def asked_to_wait(lab):
    wait = {"status": 429, "headers": [("Retry-After", "3600")], "json": {"error": "wait"}}
    return batch_with(lab, names_csv(["Anna"]), routes=[("POST", "/v2/gender", wait)])


def malformed_input(lab):
    return batch_with(lab, b"id,first_name\n1,Anna\n2,Bob,x\n")


def record_too_long(lab):
    return batch_with(lab, names_csv(["Anna", "A" * ((1 << 20) + 1)]))


def record_too_wide(lab):
    return batch_with(lab, names_csv(["Anna", "," * 16384]))


def unnamed_row(lab):
    return batch_with(lab, b"id,first_name\n1,Anna\n2,\n")


def unnamed_row_in_json_lines(lab):
    return batch_with(lab, b"id,first_name\n1,Anna\n2,\n", "-format", "jsonl")


def names_not_utf8(lab):
    return batch_with(lab, b"first_name\nAnna\n" + b"Ren\xe9\n" * 6)


def certificate_directory(lab):
    return lab.nomira("-stats", env=lab.server().env(**KEY, SSL_CERT_DIR="C:\\certs"))


def theresa(lab):
    return lab.nomira("-first_name", "Theresa", "-country", "DE", env=lab.server().env(**KEY))


@functools.cache
def nomira_with(*args, **env):
    """nomira without a stand-in: the cases that stop before any request."""
    return lambda lab: lab.nomira(*args, env=env)


@functools.cache
def summary_of(data, *args, name="results.csv"):
    return lambda lab: lab.summary(*args, name, files={name: data})


@functools.cache
def summary_line(*args):
    """A malformed nomira-summary command line."""
    return summary_of(RESULTS, *args)


RESULTS = b"id,first_name,gender,probability,error\n"
JSONL_ANSWER = b'{"row":1,"first_name":"Anna","answer":{"first_name":"Anna","gender":"female",' \
    b'"probability":0.98}}\n'
JSONL_SE_TWICE = JSONL_ANSWER.replace(
    b'"probability":0.98', b'"probability":0.98,"country_of_origin":['
    b'{"country":"SE","probability":0.3},{"country":"SE","probability":0.2}]')


def labels_matching_two_rows(lab):
    results = RESULTS + b"1,Anna,female,0.98,\n1,Anna,female,0.98,\n"
    return lab.summary("-labels", "to-label.csv", "results.csv",
                       files={"results.csv": results,
                              "to-label.csv": b"first_name,truth\nAnna,female\n"})


@dataclasses.dataclass
class Case:
    """A documented message's case: `run(lab)` gives the lines the programs
    printed (cases that share a run are run once); `fill` maps each
    placeholder of the documented text to what the case prints in its place;
    `begins`: the document quotes only how the line begins, `within`: only a
    part of it; `linux_only` (a
    reason) or `windows_only` limit where it runs; `known_fault` names a
    fault of the program that makes it print otherwise."""
    run: object
    fill: dict = dataclasses.field(default_factory=dict)
    begins: bool = False
    within: bool = False
    linux_only: str = ""
    windows_only: bool = False
    known_fault: str = ""


STORE_PROBLEM = "it is not a SQLite database"
ROW_TOO_WIDE = "the row has 3 fields, the header 2"
DISK_FULL = "a file size limit is a POSIX process limit"

CASES = {
    # nomira
    "--- Result ---": Case(theresa),
    "First Name: Theresa": Case(theresa),
    "Gender: female": Case(theresa),
    "Accuracy: 98%": Case(theresa),
    "Duration: 18ms": Case(theresa),
    "Error: Could not find Nomira key.": Case(nomira_with()),
    "Error: You must provide either -first_name, -full_name, or -email.": Case(nomira_with(**KEY)),
    "Error: You must provide -first_name, -full_name, or -email for origin queries.":
        Case(nomira_with("-origin", **KEY)),
    "Error: NOMIRA_BASE_URL must be an https:// address.":
        Case(nomira_with("-stats", **KEY, NOMIRA_BASE_URL="http://localhost")),
    "Error: cannot use HTTPS_PROXY (http://***@…): …": Case(nomira_with(
        "-stats", **KEY, HTTPS_PROXY="http://user:pa@ss@proxy.example.com:99999")),
    "answer body larger than the limit of 256 MiB": Case(answer_too_large, within=True),
    "API Error (401): …": Case(api_error(401)),
    "API Error (401)": Case(api_error(401), begins=True),
    "API Error (403): …": Case(api_error(403)),
    "API Error (429): …": Case(api_error(429)),
    "API Error (5…): …": Case(api_error(503)),
    'Error parsing JSON: invalid character "<" at offset 0…': Case(html_page),
    "Error parsing JSON: …": Case(html_page),
    "Error parsing JSON: ...": Case(html_page),
    "flag provided but not defined: -…": Case(nomira_with("-Stats", **KEY)),
    "flag needs an argument: -…": Case(nomira_with("-key")),
    'invalid boolean value "…" for -…: parse error': Case(nomira_with("-stats=no")),
    "bad flag syntax: …": Case(nomira_with("---stats")),
    "Error: SSL_CERT_DIR is not supported on Windows: …":
        Case(certificate_directory, windows_only=True),
    "Error: SSL_CERT_DIR is not supported on Windows: name a PEM bundle in SSL_CERT_FILE instead, "
    "or remove SSL_CERT_DIR to trust the Windows certificate store":
        Case(certificate_directory, windows_only=True),
    # nomira-batch: the command line
    "flag provided but not defined: -x": Case(batch_line("-x", "in.csv")),
    "flag needs an argument: -o": Case(batch_line("-o")),
    'invalid value "X" for -format: use csv or jsonl': Case(batch_line("-format", "X")),
    'invalid value "X" for -jobs: use a whole number from 1 to 64': Case(batch_line("-jobs", "X")),
    'invalid value "X" for -rate: use a positive number of requests a second':
        Case(batch_line("-rate", "X")),
    'invalid value "X" for -max-age: use a whole number and s, m, h or d, e.g. 30d':
        Case(batch_line("-cache", "s.db", "-max-age", "X")),
    "-resume needs -o FILE": Case(batch_line("-resume", "in.csv")),
    "-retry-failed needs -resume": Case(batch_line("-retry-failed", "in.csv")),
    "-max-age needs -cache FILE": Case(batch_line("-max-age", "1d", "in.csv")),
    "-refresh needs -cache FILE": Case(batch_line("-refresh", "in.csv")),
    'more than one input file: "a" "b"': Case(batch_line("a", "b")),
    'options must come before the input file: "-o"': Case(batch_line("in.csv", "-o", "out.csv")),
    "options must come before the input file": Case(batch_line("in.csv", "-o", "out.csv"),
                                                    begins=True),
    'invalid value "" for -cache: name the answer store\'s file': Case(batch_line("-cache", "")),
    # nomira-batch: the input and the output
    "id,first_name,country": Case(quick_example),
    "1,Anna,DE": Case(quick_example),
    "2,Jonas,SE": Case(quick_example),
    "3,Anna,DE": Case(quick_example),
    "3 rows, 2 unique requests: 2 credits needed, 850 credits remaining": Case(quick_example),
    "3 rows, 2 requests sent, 1 answer reused, 0 failures, 0.1s elapsed":
        Case(quick_example, fill={"0.1s": "…s"}),
    "id,first_name,country,gender,probability,error": Case(quick_example),
    "1,Anna,DE,female,0.975,": Case(quick_example),
    "2,Jonas,SE,male,0.962,": Case(quick_example),
    "3,Anna,DE,female,0.975,": Case(quick_example),
    "Error: malformed CSV at line N: <reason>":
        Case(malformed_input, fill={"N": "3", "<reason>": ROW_TOO_WIDE}),
    "Error: malformed CSV at line N: reason":
        Case(malformed_input, fill={"N": "3", "reason": ROW_TOO_WIDE}),
    "Error: malformed CSV at line N: record longer than 1048576 bytes":
        Case(record_too_long, fill={"N": "3"}),
    "Error: malformed CSV at line N: record of more than 16384 fields":
        Case(record_too_wide, fill={"N": "3"}),
    "Error: the row has no first_name, full_name or email": Case(unnamed_row),
    "3 blank rows were written as they are, not sent":
        Case(lambda lab: batch_with(lab, b"first_name,id\nAnna,1\n,\n,\n,\n")),
    'Error: cannot write "D:\\results\\r.csv": …': Case(
        lambda lab: batch_with(lab, names_csv(["Anna"]), "-o", "D:\\results\\r.csv"),
        windows_only=True),
    '{"row":1,"id":"1","first_name":"Anna","answer":{"first_name":"Anna",...}}':
        Case(unnamed_row_in_json_lines),
    '{"row":2,"id":"2","first_name":"","error":"Error: the row has no ..."}':
        Case(unnamed_row_in_json_lines),
    'Error: not valid UTF-8 in "first_name": save the file as CSV UTF-8': Case(names_not_utf8),
    'Error: cannot read "in.csv": not valid UTF-16 on line N, at byte offset B: <reason>': Case(
        lambda lab: batch_with(lab, BROKEN_UTF16),
        fill={"N": "3", "B": "34", "<reason>": "…"}),
    '6 rows were not sent: not valid UTF-8; save the file as "CSV UTF-8"': Case(names_not_utf8),
    # nomira-batch: credits
    "Error: not enough credits: the run needs 1200, the account has 850 remaining (use -force to "
    "send anyway)": Case(too_few_credits),
    "Error: not enough credits: the run needs U, the account has C remaining (use -force to send "
    "anyway)": Case(too_few_credits, fill={"U": "1200", "C": "850"}),
    "Error: not enough credits: 850 remaining, and more rows still to ask (use -force to send "
    "anyway)": Case(credits_run_out, fill={"850": "2"}),
    "Error: not enough credits: C remaining, and more rows still to ask (use -force to send "
    "anyway)": Case(credits_run_out, fill={"C": "2"}),
    # nomira-batch: the answer store
    'Error: cannot use the answer store "answers.db": <reason>':
        Case(unusable_store, fill={"<reason>": STORE_PROBLEM}),
    'Error: cannot use the answer store "FILE": reason':
        Case(unusable_store, fill={"FILE": "answers.db", "reason": STORE_PROBLEM}),
    'Error: the output file "answers.db" is the answer store': Case(output_is_store("answers.db")),
    'Error: the output file "answers.db-wal" is one of the answer store\'s files':
        Case(output_is_store("answers.db-wal")),
    "Warning: the answer store holds 1 answer larger than 256 MiB, taken as damaged; its request "
    "was asked again": Case(oversized_store_answer),
    # A file size limit stands in for the full disk, which SQLite then words
    # as an I/O error; the wording for a full one is the unit tests'.
    "Warning: the answer store failed: the disk is full; the run goes on without it":
        Case(full_disk, fill={"the disk is full": "disk I/O error"}, linux_only=DISK_FULL),
    "Warning: the answer store failed: reason; the run goes on without it":
        Case(full_disk, fill={"reason": "disk I/O error"}, linux_only=DISK_FULL),
    'Warning: the answer store "FILE" is read-only: answers it holds are used, new answers are '
    "not kept": Case(read_only_store, fill={"FILE": "answers.db"},
                     linux_only="POSIX modes, which wine does not keep"),
    "3 rows, 2 unique requests, 1 answered from the store: 1 credit needed, 850 credits "
    "remaining": Case(store_answering_one),
    "3 rows, 1 request sent, 1 answer reused, 1 row from the store, 0 failures, 0.1s elapsed":
        Case(store_answering_one, fill={"0.1s": "…s"}),
    # nomira-batch: failures, stops and resuming
    "API Error (500): …": Case(api_error(500)),
    "API Error (500): ...": Case(api_error(500)),
    "API Error (429): ...": Case(api_error(429)),
    "API Error (401): ...": Case(api_error(401)),
    "Error: the service asks to wait 3600 seconds before the next request; the run stops (resume "
    "it later with -resume): API Error (429): …": Case(asked_to_wait),
    "Error: the service asks to wait N seconds before the next request; the run stops (resume it "
    "later with -resume): API Error (429): ...": Case(asked_to_wait, fill={"N": "3600"}),
    "Error: row N was not finished when the run stopped, so the M rows done after it are not "
    "written; -resume asks them again": Case(row_not_finished, fill={"N": "1", "M": "2"}),
    "Error: row N was not finished …": Case(row_not_finished, fill={"N": "1"}),
    "Their answers are not kept: with -cache, -resume would not pay for them again.":
        Case(row_not_finished),
    "Their answers are in the answer store: -resume with it pays nothing for them.":
        Case(row_not_finished_with_store),
    "Error: cannot resume: …": Case(resume_other_input),
    "Error: cannot resume: ...": Case(resume_other_input),
    "Error: cannot resume: row 2 of the output file is not row 2 of the input":
        Case(resume_other_input),
    'Error: cannot resume: the output file\'s cells are separated by ",", this run separates '
    'them by ";" (the input\'s delimiter, or the one -delimiter gives)':
        Case(resume_other_delimiter),
    "5 rows to ask (3 failed before), 4 unique requests: 4 credits needed, 100 credits remaining":
        Case(retry_dry_run),
    # nomira-summary: the guide's example, from the batch guide's results
    "Gender of the names: 3 rows, 3 answered, 0 failed, 0 answered without a gender":
        Case(quick_example_summary),
    "group     rows  failed  gender   expected  95% interval  share  95% interval    p >= 0.8":
        Case(quick_example_summary),
    "all rows     3       0  female        2.0  1.4 to 2.6    66.3%  47.2% to 85.3%         2":
        Case(quick_example_summary),
    "                        male          1.0  0.4 to 1.6    33.7%  14.7% to 52.8%         1":
        Case(quick_example_summary),
    "                        unknown         0                 0.0%                         0":
        Case(quick_example_summary),
    "expected: the sum of the answered rows' chances of each gender; share: of the answered rows.":
        Case(quick_example_summary),
    "95% interval: normal approximation, the variance being the sum of p(1-p); it covers":
        Case(quick_example_summary),
    "  only the uncertainty of the guesses given their probabilities.":
        Case(quick_example_summary),
    "p >= 0.8 (-min-probability): rows counted as their gender; the rest count as unknown.":
        Case(quick_example_summary),
    'invalid value "X" for -format: use table, csv or json': Case(summary_line("-format", "X")),
    'invalid value "X" for -min-probability: use a number from 0 to 1':
        Case(summary_line("-min-probability", "X")),
    'invalid value "X" for -top: use a whole number from 0 to 1000':
        Case(summary_line("-top", "X")),
    "Drew 300 of 19950 answered rows at random (-seed 17)":
        Case(sample_drawn, fill={"300": "2", "19950": "3"}),
    # nomira-summary: refused input
    'Error: the chart file "results.csv" is the input file':
        Case(summary_of(RESULTS + b"1,Anna,female,0.98,\n", "-svg", "results.csv")),
    'Error: not a result of nomira-batch: the header "id,name" does not end in the columns '
    'gender, probability (country_of_origin) and error': Case(summary_of(b"id,name\n1,Anna\n")),
    'Error: line 7: not a result of nomira-batch: it has neither an "answer" nor an "error"': Case(
        summary_of(JSONL_ANSWER + b'{"row":2,"first_name":"Bo"}\n', name="results.jsonl"),
        fill={"7": "2"}),
    "Warning: line 9 ends without a line feed and is no whole JSON line: it is left out": Case(
        summary_of(JSONL_ANSWER + JSONL_ANSWER[:-5], name="results.jsonl"), fill={"9": "2"}),
    'Error: cannot read "results.txt": not valid UTF-16 on line N, at byte offset B: <reason>':
        Case(summary_of(BROKEN_UTF16, name="results.txt"),
             fill={"N": "3", "B": "34", "<reason>": "…"}),
    "Error: malformed CSV at line 7: 5 fields where the header has 4": Case(
        summary_of(b"id,gender,probability,error\n1,female,0.98,,x\n"), fill={"7": "2"}),
    'Error: line 7: the probability "n/a" is not a number from 0 to 1': Case(
        summary_of(RESULTS + b"1,Anna,female,n/a,\n"), fill={"7": "2"}),
    "Error: malformed JSON line at line 7: …": Case(
        summary_of(JSONL_ANSWER + b"{\n", name="results.jsonl"), fill={"7": "2"}),
    "Error: line 7: the probability is not a number: …": Case(
        summary_of(JSONL_ANSWER.replace(b"0.98", b'"0.98"'), name="results.jsonl"),
        fill={"7": "1"}),
    'Error: line 7: the country "SE" is listed twice in country_of_origin': Case(
        summary_of(JSONL_SE_TWICE, name="results.jsonl"), fill={"7": "1"}),
    'Error: line 5 of the labels file "to-label.csv" matches two rows of the results, at lines 12 '
    'and 40: add a column that tells them apart, such as an id':
        Case(labels_matching_two_rows, fill={"5": "2", "12": "2", "40": "3"}),
}


def expected_pattern(documented, case):
    """The documented text as a pattern of what the case prints: its
    placeholders filled in (all at once, each a whole word), then "…" and
    "..." for any text."""
    text = documented
    if case.fill:
        names = sorted(case.fill, key=len, reverse=True)
        word = re.compile(r"(?<![\w<])(%s)(?![\w>])" % "|".join(map(re.escape, names)))
        text = word.sub(lambda match: case.fill[match[1]], text)
    parts = re.split(r"…|\.\.\.", text)
    return re.compile((".*" if case.within else "") + ".*".join(map(re.escape, parts))
                      + (".*" if case.begins or case.within else ""))


@pytest.fixture(scope="module")
def printed(standin_pki, tmp_path_factory):
    """printed(case) -> the lines its run printed, each case run once."""
    lab = Lab(standin_pki, tmp_path_factory.mktemp("documents"))
    results = {}

    def of(case):
        if case.run not in results:
            results[case.run] = case.run(lab)
        return results[case.run]

    yield of
    lab.stop()


@pytest.mark.parametrize("documented", sorted(DOCUMENTED))
def test_documented_message_is_printed(printed, documented):
    where = ", ".join(sorted(set(DOCUMENTED[documented])))
    assert documented in CASES, (f"{where} quote a message that has no case: add one to CASES "
                                 f"that prints it")
    case = CASES[documented]
    if case.windows_only and not UNDER_WINE:
        pytest.skip("a message of the Windows programs")
    if case.linux_only and UNDER_WINE:
        pytest.skip("wine cannot show this: " + case.linux_only)
    pattern = expected_pattern(documented, case)
    lines = printed(case)
    first_word = documented.split()[0]
    if case.known_fault:
        assert not any(pattern.fullmatch(line) for line in lines), "fixed: drop its known_fault"
        pytest.xfail("the program is wrong here: " + case.known_fault)
    assert any(pattern.fullmatch(line) for line in lines), (
        where, [line for line in lines if line.startswith(first_word)] or lines[:10])


def test_every_case_is_quoted_by_a_document():
    assert sorted(set(CASES) - set(DOCUMENTED)) == []
