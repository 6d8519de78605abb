"""The manual pages as plain text, as the Windows package carries them: every
word of the page's source comes out whole, non-ASCII characters such as "…"
included, and nothing comes out that the page does not say. The text is the
build's own rendering where the build made one (the Windows build), else the
page is rendered here by the same script."""

import os
import re
import shutil
import subprocess
from collections import Counter
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD_DIRECTORY = Path(os.environ.get("NOMIRA_BUILD_DIR", "") or "/nonexistent")
PAGES = sorted(BUILD_DIRECTORY.glob("*.1"))

pytestmark = pytest.mark.skipif(not PAGES, reason="NOMIRA_BUILD_DIR holds no built man page")

ESCAPES = {"\\-": "-", "\\e": "\\", "\\&": "", "\\(aq": "'", "\\(dq": '"',
           "\\(lq": "\u201c", "\\(rq": "\u201d", "\\(em": "\u2014", "\\(en": "\u2013"}


def plain(text):
    """Text with the pages' escapes replaced by the characters they print;
    an escape not known here fails, rather than being compared wrongly."""
    def replace(match):
        escape = match[0]
        if escape.startswith("\\[u"):
            return chr(int(escape[3:-1], 16))
        assert escape in ESCAPES, "unknown escape " + escape
        return ESCAPES[escape]
    return re.sub(r"\\(\[[^]]*\]|\(..|.)", replace, text)


def source_words(page):
    """The words that the page's source prints, in order, the header line
    aside."""
    words = []
    for line in page.read_text().splitlines():
        if line.startswith(('.\\"', ".TH ")):
            continue
        if not line.startswith("."):
            words += plain(line).split()
            continue
        macro, _, rest = line.partition(" ")
        arguments = [quoted or bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', rest)]
        if macro in (".B", ".I", ".SH", ".SY"):
            words += plain(" ".join(arguments)).split()
        elif re.fullmatch(r"\.[BIR]{2}", macro):
            # .BR, .RB, .IR and the like run their arguments together.
            words += plain("".join(arguments)).split()
        else:
            assert macro in (".PP", ".TP", ".EX", ".EE", ".YS", ".in"), line
    return words


def header_words(page):
    """The words of the heading and footing lines that groff adds from .TH."""
    header = re.search(r"^\.TH (.*)$", page.read_text(), re.M)[1]
    title, section, *rest = [q or b for q, b in re.findall(r'"([^"]*)"|(\S+)', header)]
    return [f"{title}({section})"] + " ".join(rest).split()


def rendered_text(page, tmp_path):
    built = page.with_suffix(".txt")
    if built.is_file():
        return built
    groff = shutil.which("groff")
    if not groff:
        pytest.skip("no groff to render the page with")
    output = tmp_path / built.name
    subprocess.run([os.environ.get("CMAKE_COMMAND") or "cmake", f"-DGROFF={groff}",
                    f"-DINPUT={page}", f"-DOUTPUT={output}",
                    "-P", str(ROOT / "cmake" / "windows-text.cmake")],
                   check=True, capture_output=True, timeout=120)
    return output


@pytest.mark.parametrize("page", PAGES, ids=[page.stem for page in PAGES])
def test_plain_text_manual_keeps_every_word_of_the_page(page, tmp_path):
    data = rendered_text(page, tmp_path).read_bytes()
    assert data.startswith(b"\xef\xbb\xbf")
    assert data.count(b"\n") == data.count(b"\r\n")
    rendered = data[3:].decode("utf-8").split()

    source = source_words(page)
    missing = Counter(source) - Counter(rendered)
    assert missing == Counter(), "lost or changed in the rendering"
    extra = Counter(rendered) - Counter(source) - Counter(header_words(page) * 3)
    assert extra == Counter(), "not in the page"
