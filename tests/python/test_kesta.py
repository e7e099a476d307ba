# SPDX-License-Identifier: Apache-2.0
# The Python module as its users write: rows from a generator, computed
# footer values, a Report of hooks, errors as exceptions with their place.
from decimal import Decimal

import pytest

import kesta

FORMAT = """[PRINTER_COMMANDS]\r
FIRST_LINE_NUMBER=1\r
CHANGE_PAGE=12\r
[PAPER]\r
PAGE_SIZE=13\r
HEADER_BEGIN=1\r
DETAIL_BEGIN=2\r
FOOTER_BEGIN=11\r
[OPTION]\r
PAUSE_BETWEEN_PAGES=0\r
DIRECT_TO_PRINTER=1\r
[页头]\r
LINES=1\r
P@(PageNumber)\r
[明细]\r
品名=%-6s\r
金额=%8.2f\r
LINES=1\r
@(品名)|@(金额)\r
[页脚]\r
本页=%8.2f\r
合计=%8.2f\r
大写=%-24s\r
LINES=3\r
P @(本页)\r
T @(合计)\r
W @(大写)\r
"""

ROWS = 25  # three pages of ten


@pytest.fixture
def fmt(tmp_path):
    path = tmp_path / "r.fmt"
    path.write_bytes(FORMAT.encode("gbk"))
    return str(path)


def rows(n=ROWS, pulled=None):
    for i in range(1, n + 1):
        if pulled is not None:
            pulled.append(i)
        yield {"@section": "明细", "品名": "N%d" % i, "金额": Decimal("%d.10" % i)}


FOOTER = ("页脚", {"本页": kesta.PageSum("金额"), "合计": kesta.Sum("金额"),
                   "大写": kesta.Capitals(kesta.Sum("金额"))})


def run_text(fmt, out, **kw):
    pages = kesta.run(fmt, rows(), header=("页头", {}), footer=FOOTER, file=str(out), **kw)
    return pages, out.read_bytes().decode("gbk")


def test_rows_of_a_generator_sum_exactly(fmt, tmp_path):
    pages, text = run_text(fmt, tmp_path / "out.txt")
    assert pages == 3
    assert "N25   |   25.10" in text
    assert "T   327.50" in text
    assert "W 叁佰贰拾柒圆伍角整" in text


def test_rows_stream_as_the_pages_are_made(fmt, tmp_path):
    # Read by the batch, never all before the pages are made.
    pulled, at_page_3 = [], []

    def progress(kind, page, pages):
        if kind == "page_begun" and page == 3:
            at_page_3.append(len(pulled))

    n = 3000
    kesta.run(fmt, rows(n, pulled=pulled), file=str(tmp_path / "o.txt"), progress=progress)
    assert len(pulled) == n
    assert at_page_3 and at_page_3[0] < n // 3


def test_rows_of_every_kind_in_their_order(fmt, tmp_path):
    # Texts, numbers and an own section go by the batch, a float alone, and
    # the batch goes on after it.
    mixed = [{"品名": "A", "金额": "1.10"}, {"品名": "B", "金额": 2}, {"品名": "C", "金额": 3.5},
             {"品名": "D", "金额": Decimal("4.40")}, {"@section": "明细", "品名": "E", "金额": "5"}]
    out = tmp_path / "o.txt"
    kesta.run(fmt, mixed, section="明细", footer=FOOTER, file=str(out))
    text = out.read_bytes().decode("gbk")
    lines = ["A     |    1.10", "B     |    2.00", "C     |    3.50", "D     |    4.40",
             "E     |    5.00", "T    16.00"]
    assert [text.index(line) for line in lines] == sorted(text.index(line) for line in lines)

    with pytest.raises(ValueError):
        kesta.run(fmt, [{"品名": "a\0b", "金额": "1"}], section="明细", file=str(out))
    with pytest.raises(TypeError):
        kesta.run(fmt, [{"品名": "a", "金额": True}], section="明细", file=str(out))


class Ledger(kesta.Report):
    def __init__(self, fmt, name="品名"):
        super().__init__(fmt)
        self.name = name
        self.total = self.page = Decimal(0)

    def header(self, page):
        self.commit("页头")

    def detail(self):
        for i in range(1, ROWS + 1):
            amount = Decimal("%d.10" % i)
            self.commit("明细", **{self.name: "N%d" % i, "金额": amount})
            self.total += amount
            self.page += amount

    def footer(self, page, last):
        self.commit("页脚", 本页=self.page, 合计=self.total, 大写=kesta.money_words(self.total))
        self.page = Decimal(0)


def test_a_report_of_hooks_prints_the_same_bytes(fmt, tmp_path):
    _, text = run_text(fmt, tmp_path / "run.txt")
    assert Ledger(fmt).run(file=str(tmp_path / "hooks.txt")) == 3
    assert (tmp_path / "hooks.txt").read_bytes().decode("gbk") == text


def test_decimal_amounts_of_hooks_print_as_written(fmt, tmp_path):
    # Past the digits a double carries (its sum prints ...992.00 as a
    # double), and a tie the double of 2.675 lies below.
    amounts = [Decimal("3002399751580330.67"), Decimal("3002399751580330.67"),
               Decimal("3002399751580330.67"), Decimal("2.675")]

    class Big(Ledger):
        def detail(self):
            for a in amounts:
                self.commit("明细", 品名="N", 金额=a)
                self.total += a

        def footer(self, page, last):
            self.commit("页脚", 本页=self.total, 合计=sum(amounts[:3]), 大写="")

    out = tmp_path / "o.txt"
    Big(fmt).run(file=str(out))
    text = out.read_bytes().decode("gbk")
    assert "N     |3002399751580330.67" in text and "N     |    2.68" in text
    assert "T 9007199254740992.01" in text
    assert "P 9007199254740994.68" in text  # the tie ...4.685 to the even digit

    class Refused(Ledger):
        def detail(self):
            self.commit("明细", 品名="N", 金额=Decimal("1E+200"))

    with pytest.raises(kesta.KestaError) as e:
        Refused(fmt).run(file=str(out))
    assert (e.value.code_name, e.value.placeholder) == ("KESTA_ARGUMENT", "金额")


def test_pdf(fmt, tmp_path):
    out = tmp_path / "r.pdf"
    assert kesta.run(fmt, rows(), footer=FOOTER, pdf=str(out)) == 3
    assert out.read_bytes().startswith(b"%PDF-")


def pdf_size_mm(path):
    """The first page's width and height in whole millimetres, as pdfinfo says."""
    import re
    import subprocess
    info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True,
                          check=True).stdout
    w, h = re.search(r"Page size:\s+([\d.]+) x ([\d.]+) pts", info).groups()
    return round(float(w) * 25.4 / 72), round(float(h) * 25.4 / 72)


def test_page_setup_of_a_pdf_and_its_bad_values(fmt, tmp_path):
    out = tmp_path / "a4.pdf"
    assert kesta.run(fmt, rows(), footer=FOOTER, pdf=str(out), paper="A4", landscape=True,
                     margins=(100, 50), fit="width", empty_numbers="blank") == 3
    assert pdf_size_mm(out) == (297, 210)
    assert Ledger(fmt).run(pdf=str(tmp_path / "a5.pdf"), paper="a5", margins=100) == 3
    assert pdf_size_mm(tmp_path / "a5.pdf") == (148, 210)

    bad = tmp_path / "bad.pdf"
    for kw, said in (({"paper": "A7"}, 'paper "A7" is not a page setup'),
                     ({"fit": "stretch"}, 'fit "stretch"'),
                     ({"margins": "10mm"}, 'margins "10mm"'),
                     ({"empty_numbers": "none"}, "empty_numbers is error, zero or blank")):
        with pytest.raises(kesta.KestaError) as e:
            kesta.run(fmt, rows(), footer=FOOTER, pdf=str(bad), **kw)
        assert e.value.code_name == "KESTA_ARGUMENT" and said in str(e.value)
    with pytest.raises(kesta.KestaError) as e:
        Ledger(fmt).run(pdf=str(bad), background=str(tmp_path / "none.png"))
    assert "cannot open the background" in str(e.value)
    assert not bad.exists()


def test_errors_raise_with_their_place(fmt, tmp_path):
    out = tmp_path / "o.txt"
    with pytest.raises(kesta.PlaceholderError) as e:
        Ledger(fmt, name="品").run(file=str(out))
    assert (e.value.code, e.value.section, e.value.placeholder) == (4, "明细", "品名")
    assert e.value.file == fmt

    with pytest.raises(kesta.DataError) as e:
        kesta.run(fmt, ({"@section": "明细", "品名": "x"} for _ in range(3)), file=str(out))
    assert e.value.code_name == "KESTA_DATA" and "金额" in str(e.value)

    with pytest.raises(kesta.FormatFileError) as e:
        kesta.run(str(tmp_path / "none.fmt"), [], file=str(out))
    assert e.value.file == str(tmp_path / "none.fmt")

    with pytest.raises(ValueError):
        kesta.run(fmt, [], file=str(out), pdf=str(out))
    assert not out.exists()


def test_an_interrupt_in_the_rows_stops_the_run_and_leaves_no_file(fmt, tmp_path):
    def interrupted():
        yield from rows(15)
        raise KeyboardInterrupt

    out = tmp_path / "o.txt"
    with pytest.raises(KeyboardInterrupt):
        kesta.run(fmt, interrupted(), footer=FOOTER, file=str(out))
    assert not out.exists()


def test_another_thread_runs_while_the_engine_works(fmt, tmp_path):
    # Once the rows are read the engine draws the pages to PDF, calling back
    # only for progress.  The thread beside stamps the time and lets the GIL
    # go at once; the interpreter, told to switch threads only every 30 s,
    # never takes the GIL from a thread that keeps it.  Stamps while the
    # pages are drawn are the thread running as the engine works: had the run
    # kept the GIL there would be none.
    import sys
    import threading
    import time

    stop, stamps, drawn, read = threading.Event(), [], [], []

    def busy():
        while not stop.is_set():
            stamps.append(time.monotonic())
            time.sleep(0)

    def all_rows():
        yield from rows(3000)
        read.append(time.monotonic())

    def progress(kind, page, pages):
        if read:
            drawn.append(time.monotonic())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30)
    thread = threading.Thread(target=busy)
    thread.start()
    try:
        pages = kesta.run(fmt, all_rows(), footer=FOOTER, pdf=str(tmp_path / "o.pdf"),
                          progress=progress)
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    assert pages == 334  # nine rows a page
    assert len(drawn) > 300  # the pages drawn after the rows were read
    assert len([t for t in stamps if read[0] < t < drawn[-1]]) > 100


def test_money_words():
    assert kesta.money_words(Decimal("1305.00")) == "壹仟叁佰零伍圆整"
    assert kesta.money_words(Decimal("9999999999999.99")).endswith("玖分整")
    assert kesta.money_words(1305) == kesta.money_words("1305")
    with pytest.raises(ValueError):
        kesta.money_words("1,305")
    assert isinstance(kesta.printers(), list)


def test_cheque_words_and_dates(tmp_path):
    import datetime
    assert kesta.money_words(Decimal("100.05"), style="cheque") == "壹佰圆零伍分"
    assert kesta.date_capitals(datetime.date(2026, 1, 15)) == "贰零贰陆年零壹月壹拾伍日"
    assert kesta.format_date("2026-01-05", "%Y年%-m月%-d日") == "2026年1月5日"
    with pytest.raises(ValueError, match="2026-02-30"):
        kesta.date_capitals("2026-02-30")
    with pytest.raises(ValueError):
        kesta.money_words(1, style="bank")
    # The same as values of a run's frame: a cheque's date and amount.
    fmt = tmp_path / "cheque.fmt"
    fmt.write_bytes(("[PRINTER_COMMANDS]\r\nFIRST_LINE_NUMBER=1\r\nCHANGE_PAGE=12\r\n[PAPER]\r\nPAGE_SIZE=3\r\n"
                     "HEADER_BEGIN=1\r\nDETAIL_BEGIN=2\r\nFOOTER_BEGIN=3\r\n[OPTION]\r\n"
                     "PAUSE_BETWEEN_PAGES=0\r\nDIRECT_TO_PRINTER=1\r\n[票头]\r\n日期=%-30s\r\n"
                     "大写=%-20s\r\n短日期=%-14s\r\nLINES=1\r\n@(日期)|@(大写)|@(短日期)\r\n"
                     ).encode("gbk"))
    out = tmp_path / "out.txt"
    kesta.run(str(fmt), [], header=("票头", {"日期": kesta.DateCapitals("2026-10-20"),
                                             "大写": kesta.Capitals(Decimal("1409.50"), style="cheque"),
                                             "短日期": kesta.Date("2026-01-05", "%Y年%-m月%-d日")}),
              file=str(out))
    line = out.read_bytes().decode("gbk").split("\r\n")[0]
    assert line.split("|")[0].strip() == "贰零贰陆年零壹拾月零贰拾日"
    assert line.split("|")[1].strip() == "壹仟肆佰零玖圆伍角"
    assert line.split("|")[2].strip() == "2026年1月5日"


ENDLESS = {
    "rows": """
def endless():
    for i in itertools.count(1):
        yield {"@section": "明细", "品名": "N", "金额": Decimal("1.10")}
kesta.run(FMT, endless(), file=OUT, progress=progress)
""",
    "hooks": """
class Endless(kesta.Report):
    def detail(self):
        while True:
            self.commit("明细", 品名="N", 金额=Decimal("1.10"))
Endless(FMT).run(file=OUT, progress=progress)
""",
}


@pytest.mark.parametrize("kind", sorted(ENDLESS))
def test_ctrl_c_interrupts_a_long_run_cleanly(fmt, tmp_path, kind):
    import os
    import signal
    import subprocess
    import sys

    out = tmp_path / "o.txt"
    body = "\n    ".join(ENDLESS[kind].strip().splitlines())
    child = f"""
import itertools, kesta
from decimal import Decimal
FMT, OUT = {fmt!r}, {str(out)!r}
def progress(kind, page, pages):
    if page == 3:
        print("running", flush=True)
try:
    {body}
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""
    p = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, text=True,
                         env=os.environ)
    assert p.stdout.readline() == "running\n"
    p.send_signal(signal.SIGINT)
    rest, _ = p.communicate(timeout=60)
    assert "interrupted" in rest
    assert p.returncode == 0
    assert not out.exists()
