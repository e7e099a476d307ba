# SPDX-License-Identifier: Apache-2.0
"""KESTA for Python: reports from format description files, over the C
interface of libkesta (kesta.h) through ctypes.

    import kesta
    kesta.run("ledger.fmt", rows, pdf="out.pdf",
              footer=("页脚", {"合计": kesta.Sum("金额")}))

Texts are str (UTF-8 at the boundary, GBK inside and on the printer);
decimal.Decimal amounts stay exact through sums and money words.  The GIL
is released while the engine runs; it is taken back for each row and hook.
"""
import ctypes
import decimal
import itertools
import os
import signal
import threading

__all__ = [
    "run", "Report", "Sum", "PageSum", "Capitals", "DateCapitals", "Date", "money_words",
    "date_capitals", "format_date", "printers",
    "default_printer", "KestaError", "FormatFileError", "SectionError",
    "PlaceholderError", "OutputError", "PrinterError", "DataError", "CancelledError",
    "version",
]


def _load():
    path = os.environ.get("KESTA_LIBRARY") or "libkesta.so.1"
    # One library, two views: through CDLL a call releases the GIL (the
    # run, and whatever may wait on a file or a printer); through PyDLL it
    # keeps it, for the calls of a row or a hook that take microseconds,
    # where letting the GIL go and taking it back would cost more than the
    # call, and a busy thread beside could hold it up to its switch interval
    # (sys.getswitchinterval()) each time.
    return ctypes.CDLL(path), ctypes.PyDLL(path)


_lib, _held = _load()
_JOB = ctypes.c_void_p
_ROW_FN = ctypes.CFUNCTYPE(ctypes.c_int, _JOB, ctypes.c_void_p)
_PAGE_FN = ctypes.CFUNCTYPE(ctypes.c_int, _JOB, ctypes.c_int, ctypes.c_void_p)
_DETAIL_FN = ctypes.CFUNCTYPE(ctypes.c_int, _JOB, ctypes.c_void_p)
_FOOTER_FN = ctypes.CFUNCTYPE(ctypes.c_int, _JOB, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)
_PROGRESS_FN = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_void_p)


def _fn(name, res, *args, lib=None):
    f = getattr(lib or _lib, name)
    f.restype = res
    f.argtypes = list(args)
    return f


_c = ctypes.c_char_p
_i = ctypes.c_int
_job_new = _fn("kesta_job_new", _JOB)
_job_free = _fn("kesta_job_free", None, _JOB)
_format_file = _fn("kesta_job_format_file", _i, _JOB, _c)
_data_buffer = _fn("kesta_job_data_buffer", _i, _JOB, _c, _c, ctypes.c_size_t)
_job_rows = _fn("kesta_job_rows", _i, _JOB, _ROW_FN, ctypes.c_void_p)
# Inside a row or a hook: the GIL kept (see _load).
_row_section = _fn("kesta_row_section", _i, _JOB, _c, lib=_held)
_row_text = _fn("kesta_row_text", _i, _JOB, _c, _c, lib=_held)
_row_long = _fn("kesta_row_long", _i, _JOB, _c, ctypes.c_long, lib=_held)
_row_double = _fn("kesta_row_double", _i, _JOB, _c, ctypes.c_double, lib=_held)
_row_packed = _fn("kesta_row_packed", _i, _JOB, _c, ctypes.c_size_t, lib=_held)
_job_hooks = _fn("kesta_job_hooks", _i, _JOB, _PAGE_FN, _DETAIL_FN, _FOOTER_FN, ctypes.c_void_p)
_begin = _fn("kesta_begin", _i, _JOB, _c, lib=_held)
_bind_text = _fn("kesta_bind_text", _i, _JOB, _c, _c, lib=_held)
_bind_long = _fn("kesta_bind_long", _i, _JOB, _c, ctypes.c_long, lib=_held)
_bind_double = _fn("kesta_bind_double", _i, _JOB, _c, ctypes.c_double, lib=_held)
_bind_decimal = _fn("kesta_bind_decimal", _i, _JOB, _c, _c, lib=_held)
# A commit writes the output and may break the page: the GIL let go.
_commit = _fn("kesta_commit", _i, _JOB)
_job_output = _fn("kesta_job_output", _i, _JOB, _i, _c)
_job_progress = _fn("kesta_job_progress", _i, _JOB, _PROGRESS_FN, ctypes.c_void_p)
_job_option = _fn("kesta_job_option", _i, _JOB, _c, _c)
_run = _fn("kesta_run", _i, _JOB)
_cancel = _fn("kesta_cancel", None, _JOB)
_pages = _fn("kesta_pages", _i, _JOB)
_errcode = _fn("kesta_errcode", _i, _JOB)
_errmsg = _fn("kesta_errmsg", _c, _JOB)
_errfile = _fn("kesta_errfile", _c, _JOB)
_errline = _fn("kesta_errline", _i, _JOB)
_errsection = _fn("kesta_errsection", _c, _JOB)
_errplaceholder = _fn("kesta_errplaceholder", _c, _JOB)
_code_name = _fn("kesta_code_name", _c, _i)
_money_words = _fn("kesta_money_words", _i, _c, ctypes.c_char_p, ctypes.c_size_t)
_money_words_style = _fn("kesta_money_words_style", _i, _c, _c, ctypes.c_char_p, ctypes.c_size_t)
_date_capitals = _fn("kesta_date_capitals", _i, _c, ctypes.c_char_p, ctypes.c_size_t)
_format_date = _fn("kesta_format_date", _i, _c, _c, ctypes.c_char_p, ctypes.c_size_t)
_last_errmsg = _fn("kesta_last_errmsg", _c)
_printers = _fn("kesta_printers", _i, ctypes.c_char_p, ctypes.c_size_t)
_default_printer = _fn("kesta_default_printer", _i, ctypes.c_char_p, ctypes.c_size_t)
_version = _fn("kesta_version", _c)

version = _version().decode()

_OK, _CANCELLED = 0, 16
(_TO_FILE, _TO_APPEND, _TO_PRINTER, _TO_PRINT, _TO_PREVIEW, _TO_PDF, _TO_PNG) = range(7)


class KestaError(Exception):
    """A failed call: .code (kesta.h's number), .code_name, .file, .line,
    .section, .placeholder (None where not known)."""

    def __init__(self, message, code=0, file=None, line=None, section=None, placeholder=None):
        super().__init__(message)
        self.code = code
        self.code_name = _code_name(code).decode()
        self.file = file
        self.line = line
        self.section = section
        self.placeholder = placeholder


class FormatFileError(KestaError):
    """The format file cannot be read, or a setting of it is wrong."""


class SectionError(KestaError):
    """The section is not in the format file."""


class PlaceholderError(KestaError):
    """A placeholder cannot be filled: no value, no format, a format unfit."""


class OutputError(KestaError):
    """The output cannot be made or written, or is an input."""


class PrinterError(KestaError):
    """No printer, or it cannot be used."""


class DataError(KestaError):
    """The data cannot be read or does not fit the format file."""


class CancelledError(KestaError):
    """The run was cancelled."""


_CLASSES = {1: FormatFileError, 2: FormatFileError, 3: SectionError, 4: PlaceholderError,
            5: OutputError, 13: OutputError, 6: PrinterError, 12: DataError, 16: CancelledError}


def _error(job, code):
    def text(f):
        value = f(job)
        return value.decode("utf-8", "replace") if value else None

    line = _errline(job)
    cls = _CLASSES.get(code, KestaError)
    return cls(text(_errmsg) or _code_name(code).decode(), code, text(_errfile) or None,
               line or None, text(_errsection) or None, text(_errplaceholder) or None)


class Sum:
    """The total of a column over the body rows printed so far."""

    def __init__(self, column):
        self.column = column


class PageSum(Sum):
    """The total of a column over the current page's rows."""


class Capitals:
    """An amount (a number, a Decimal, a Sum or PageSum) in capital money words;
    style="cheque" writes them as the rules for bills and settlement forms do."""

    def __init__(self, amount, style=None):
        if style not in (None, "plain", "cheque"):
            raise ValueError('the style of money words is "plain" or "cheque"')
        self.amount = amount
        self.style = style


class DateCapitals:
    """A date (datetime.date or "YYYY-MM-DD") in capitals as bills write it."""

    def __init__(self, date):
        self.date = _iso_date(date)


class Date:
    """A date (datetime.date or "YYYY-MM-DD") in a format: "%Y年%-m月%-d日"."""

    def __init__(self, date, format):
        self.date = _iso_date(date)
        self.format = format


def _iso_date(date):
    import datetime
    if isinstance(date, datetime.datetime):
        date = date.date()
    if isinstance(date, datetime.date):
        return date.isoformat()
    if isinstance(date, str):
        return date
    raise TypeError("a date is a datetime.date or a text YYYY-MM-DD")


def _json_value(v):
    import json
    if isinstance(v, PageSum):
        return '{"page_sum": %s}' % json.dumps(v.column, ensure_ascii=False)
    if isinstance(v, Sum):
        return '{"sum": %s}' % json.dumps(v.column, ensure_ascii=False)
    if isinstance(v, Capitals):
        style = ', "style": "%s"' % v.style if v.style else ""
        return '{"capitals": %s%s}' % (_json_value(v.amount), style)
    if isinstance(v, DateCapitals):
        return '{"date_capitals": %s}' % json.dumps(v.date)
    if isinstance(v, Date):
        return '{"date": %s, "format": %s}' % (json.dumps(v.date),
                                              json.dumps(v.format, ensure_ascii=False))
    if isinstance(v, bool):
        raise TypeError("a value is text or a number, not a bool")
    if isinstance(v, decimal.Decimal):
        if not v.is_finite():
            raise ValueError("the amount %s is not a finite number" % v)
        return str(v)  # a JSON number as written: summed exactly
    if isinstance(v, (int, float, str)):
        return json.dumps(v, ensure_ascii=False)
    raise TypeError("a value of type %s cannot be bound" % type(v).__name__)


def _json_commits(commits):
    import json
    if commits is None:
        return None
    if isinstance(commits, tuple):
        commits = [commits]
    out = []
    for section, values in commits:
        items = ", ".join("%s: %s" % (json.dumps(k, ensure_ascii=False), _json_value(v))
                          for k, v in (values or {}).items())
        out.append('{"section": %s, "values": {%s}}' % (json.dumps(section, ensure_ascii=False),
                                                        items))
    return "[" + ", ".join(out) + "]"


def _utf8(text):
    return text.encode("utf-8")


class _Job:
    """One kesta_job handle, freed with the object."""

    def __init__(self, format_file):
        self.job = _job_new()
        if not self.job:
            raise MemoryError("kesta_job_new")
        self.pending = None  # an exception of a callback, raised after the run
        self.check(_format_file(self.job, os.fsencode(format_file)))

    def __del__(self):
        if getattr(self, "job", None):
            _job_free(self.job)
            self.job = None

    def check(self, code):
        if code != _OK:
            raise _error(self.job, code)

    def output(self, printer, file, append, pdf, png, preview, print_to):
        chosen = [(k, t) for k, t in ((_TO_PRINTER, printer), (_TO_FILE, file),
                                       (_TO_APPEND, append), (_TO_PDF, pdf), (_TO_PNG, png),
                                       (_TO_PRINT, print_to)) if t is not None]
        if preview:
            chosen.append((_TO_PREVIEW, None if preview is True else preview))
        if len(chosen) != 1:
            raise ValueError("give one output: printer=, file=, append=, pdf=, png=, "
                             "print_to= or preview=")
        kind, target = chosen[0]
        self.check(_job_output(self.job, kind, None if target is None else os.fsencode(target)))

    def options(self, **given):
        """The job options given (None: the format file's), as
        kesta_job_option takes them: flags as true/false, margins also as
        a number or a sequence of numbers, background as a path."""
        for name, v in given.items():
            if v is None:
                continue
            if isinstance(v, bool):
                text = b"true" if v else b"false"
            elif name == "background":
                text = os.fsencode(v)
            elif name == "margins" and isinstance(v, (tuple, list)):
                text = _utf8(",".join(str(m) for m in v))
            else:
                text = _utf8(str(v))
            self.check(_job_option(self.job, _utf8(name), text))

    def progress(self, callback):
        if callback is None:
            return
        names = ("page_begun", "page_drawn", "finished")

        def report(kind, page, pages, _):
            try:
                callback(names[kind], page, pages)
            except BaseException as e:  # raised once the run is over
                if self.pending is None:
                    self.pending = e
                _cancel(self.job)

        self.progress_fn = _PROGRESS_FN(report)
        self.check(_job_progress(self.job, self.progress_fn, None))

    def run(self):
        # Ctrl+C cancels the run, which stops at its next row or page, and
        # is raised once it is over: a KeyboardInterrupt raised inside a
        # callback, wherever the interpreter happens to check, could not be
        # told to the engine.
        interrupted = []
        replaced = (threading.current_thread() is threading.main_thread()
                    and signal.getsignal(signal.SIGINT) is signal.default_int_handler)
        if replaced:
            def on_interrupt(signum, frame):
                interrupted.append(signum)
                _cancel(self.job)
            signal.signal(signal.SIGINT, on_interrupt)
        try:
            code = _run(self.job)  # the GIL is released in here
        finally:
            if replaced:
                signal.signal(signal.SIGINT, signal.default_int_handler)
        if interrupted:
            self.pending = None
            raise KeyboardInterrupt
        if self.pending is not None:
            e, self.pending = self.pending, None
            raise e
        self.check(code)
        return _pages(self.job)


def _set_row(job, row, section):
    s = row.get("@section", section)
    if s is not None and _row_section(job, _utf8(s)) != _OK:
        return False
    for name, v in row.items():
        if name == "@section":
            continue
        key = _utf8(name)
        if isinstance(v, bool):
            raise TypeError("the value of %r is a bool, not text or a number" % name)
        if isinstance(v, str):
            r = _row_text(job, key, _utf8(v))
        elif isinstance(v, int):
            r = _row_long(job, key, v)
        elif isinstance(v, float):
            r = _row_double(job, key, v)
        elif isinstance(v, decimal.Decimal):
            r = _row_text(job, key, _utf8(str(v)))  # exact: read as the number written
        elif v is None:
            r = _row_text(job, key, b"")
        else:
            raise TypeError("the value of %r is a %s, not text or a number" %
                            (name, type(v).__name__))
        if r != _OK:
            return False
    return True


_BATCH = 256


def _packed_row(row):
    """A row of names and values other than str (int, Decimal, None) as
    kesta_row_packed takes it; None for a row of a float."""
    out = []
    for name, v in row.items():
        if isinstance(v, bool):
            raise TypeError("the value of %r is a bool, not text or a number" % name)
        if isinstance(v, str):
            pass
        elif isinstance(v, (int, decimal.Decimal)):
            v = str(v)  # read as the number written
        elif v is None:
            v = ""
        elif isinstance(v, float):
            return None
        else:
            raise TypeError("the value of %r is a %s, not text or a number" %
                            (name, type(v).__name__))
        if not isinstance(name, str):
            raise TypeError("the name %r is not a str" % (name,))
        out.append(name)
        out.append(v)
    return "\0".join(out) + "\0\0" if out else "\0"


def run(format_file, rows=(), *, section="Detail", header=None, footer=None, last_footer=None,
        printer=None, file=None, append=None, pdf=None, png=None, preview=False,
        print_to=None, progress=None, paper=None, landscape=None, margins=None, fit=None,
        background=None, print_background=None, sort=None, empty_numbers=None):
    """Runs the report of format_file with the body rows (any iterable of
    dicts: name -> str, int, float or Decimal; "@section" picks a row's
    section), read one at a time.  header, footer, last_footer: a
    (section, {name: value}) or a list of them, values also Sum, PageSum,
    Capitals.  One output: printer= (raw bytes to a printer), file=,
    append=, pdf=, png= (a prefix), print_to= (a queue, "" the default),
    preview=True.
    Page setup of drawn output, over the format file's [PAPER]: paper=
    ("A4", "Letter", "2100x2970" in 0.1 mm), landscape=True/False,
    margins= (0.1 mm: 100, "100,50" or (top, right, bottom, left)), fit=
    ("none", "width", "page"); background= a scanned form (PNG, JPEG,
    one-page PDF) under the fields, print_background=True on a printer
    too.  sort=True sorts the rows by the report's group_by first;
    empty_numbers= "error", "zero" or "blank".  A value none of these
    raises KestaError (code KESTA_ARGUMENT) before the run.
    Returns the pages; raises KestaError (a subclass)."""
    job = _Job(format_file)
    job.options(paper=paper, landscape=landscape, margins=margins, fit=fit, background=background,
                print_background=print_background, sort=sort, empty_numbers=empty_numbers)
    frame = []
    for key, commits in (("header", header), ("footer", footer), ("last_footer", last_footer)):
        text = _json_commits(commits)
        if text is not None:
            frame.append('"%s": %s' % (key, text))
    data = _utf8("{" + ", ".join(frame) + "}")
    job.check(_data_buffer(job.job, b"json", data, len(data)))
    iterator = iter(rows)
    # Rows go by the batch, packed into one call: a call a value, and a
    # callback a row, would cost more than the engine's work on the row.  A
    # row of a float goes on its own (a double, as kesta_row_double takes
    # it); so does a raise of the iterable, after the rows before it.
    head = "" if section is None else "@section\0%s\0" % section
    carry = []  # a row or an exception for the next call

    def next_row(handle, _):
        try:
            if carry:
                item = carry.pop()
                if isinstance(item, BaseException):
                    raise item
                _set_row(handle, item, section)  # a refused value fails the run with its row
                return 1
            parts, tokens = [], 0
            try:
                for row in itertools.islice(iterator, _BATCH):
                    try:
                        parts.append(head + "\0".join(itertools.chain.from_iterable(row.items()))
                                     + "\0\0" if row else head + "\0")
                    except TypeError:
                        text = _packed_row(row)
                        if text is None:
                            carry.append(row)
                            break
                        parts.append(head + text)
                    tokens += 2 * len(row) + 1
            except BaseException as e:  # Ctrl+C among them: the run stops, then it is raised
                if not parts:
                    raise
                carry.append(e)
            if not parts:
                return next_row(handle, _) if carry else 0
            data = _utf8("".join(parts))
            if data.count(b"\0") != tokens + (2 * len(parts) if head else 0):
                raise ValueError("a name or a text value of a row holds a NUL character")
            _row_packed(handle, data, len(data))  # a refused row fails the run with its place
            return 1
        except BaseException as e:
            job.pending = e
            return 2

    job.rows_fn = _ROW_FN(next_row)
    job.check(_job_rows(job.job, job.rows_fn, None))
    job.output(printer, file, append, pdf, png, preview, print_to)
    job.progress(progress)
    return job.run()


class Report:
    """A report of hooks, as a FormatPrn client writes one: override
    header(page), detail() and footer(page, last) and call
    self.commit(section, **values) in them; then run(...) with one output
    as kesta.run takes it.  A hook that returns False stops the run."""

    def __init__(self, format_file):
        self.format_file = format_file
        self._job = None

    def header(self, page):
        pass

    def detail(self):
        pass

    def footer(self, page, last):
        pass

    def commit(self, section, **values):
        """Outputs a section with its values (str, int, float, Decimal); raises
        KestaError (SectionError, PlaceholderError...) when they do not fit."""
        job = self._job
        if job is None:
            raise KestaError("commit is called from a hook of a running report", 17)
        h = job.job
        job.check(_begin(h, _utf8(section)))
        for name, v in values.items():
            key = _utf8(name)
            if isinstance(v, bool):
                raise TypeError("the value of %r is a bool, not text or a number" % name)
            if isinstance(v, str):
                job.check(_bind_text(h, key, _utf8(v)))
            elif isinstance(v, int):
                job.check(_bind_long(h, key, v))
            elif isinstance(v, float):
                job.check(_bind_double(h, key, v))
            elif isinstance(v, decimal.Decimal):
                if not v.is_finite():
                    raise ValueError("the amount %s of %r is not a finite number" % (v, name))
                # Its digits as written, "{:f}" without an exponent: no double.
                job.check(_bind_decimal(h, key, _utf8("{:f}".format(v))))
            else:
                raise TypeError("the value of %r is a %s, not text or a number" %
                                (name, type(v).__name__))
        job.check(_commit(h))

    def run(self, *, printer=None, file=None, append=None, pdf=None, png=None, preview=False,
            print_to=None, progress=None, paper=None, landscape=None, margins=None, fit=None,
            background=None, print_background=None):
        """Runs the report; returns the pages.  The page setup and the form
        as kesta.run takes them (sort and empty numbers are a data report's:
        hooks commit their own values in their own order)."""
        job = _Job(self.format_file)
        job.options(paper=paper, landscape=landscape, margins=margins, fit=fit,
                    background=background, print_background=print_background)

        def hook(call):
            try:
                return 0 if call() is False else 1
            except BaseException as e:
                if job.pending is None:
                    job.pending = e
                return 0

        job.hooks = (_PAGE_FN(lambda h, page, _: hook(lambda: self.header(page))),
                     _DETAIL_FN(lambda h, _: hook(self.detail)),
                     _FOOTER_FN(lambda h, page, last, _: hook(lambda: self.footer(page, bool(last)))))
        job.check(_job_hooks(job.job, *job.hooks, None))
        job.output(printer, file, append, pdf, png, preview, print_to)
        job.progress(progress)
        self._job = job
        try:
            return job.run()
        finally:
            self._job = None


def money_words(amount, style="plain"):
    """The capital money words of an amount (Decimal and str exactly; int;
    float as "%.2f" rounds it); style="cheque" as the rules for bills and
    settlement forms write them (1409.50: 壹仟肆佰零玖圆伍角)."""
    if style not in ("plain", "cheque"):
        raise ValueError('the style of money words is "plain" or "cheque"')
    if isinstance(amount, float):
        text = "%.2f" % amount
    elif isinstance(amount, (decimal.Decimal, int, str)) and not isinstance(amount, bool):
        text = str(amount)
        if isinstance(amount, decimal.Decimal):
            text = "{:f}".format(amount)
    else:
        raise TypeError("an amount is a Decimal, int, float or str")
    buffer = ctypes.create_string_buffer(200)
    if _money_words_style(_utf8(text), _utf8(style), buffer, len(buffer)) != _OK:
        raise ValueError("%r is no amount the money words spell" % (amount,))
    return buffer.value.decode("utf-8")


def date_capitals(date):
    """A date (datetime.date or "YYYY-MM-DD") in capitals as bills write the
    date of issue: 2026-01-15 is 贰零贰陆年零壹月壹拾伍日."""
    buffer = ctypes.create_string_buffer(64)
    if _date_capitals(_utf8(_iso_date(date)), buffer, len(buffer)) != _OK:
        raise ValueError(_last_errmsg().decode("utf-8", "replace"))
    return buffer.value.decode("utf-8")


def format_date(date, format):
    """A date in a format of %Y %y %m %-m %d %-d %e and %% ("%Y年%-m月%-d日")."""
    buffer = ctypes.create_string_buffer(4 * len(format.encode("utf-8")) + 64)
    if _format_date(_utf8(_iso_date(date)), _utf8(format), buffer, len(buffer)) != _OK:
        raise ValueError(_last_errmsg().decode("utf-8", "replace"))
    return buffer.value.decode("utf-8")


def printers():
    """The names of the printers the system knows."""
    buffer = ctypes.create_string_buffer(1 << 16)
    if _printers(buffer, len(buffer)) != _OK:
        raise KestaError("the printer list does not fit", 11)
    return [n for n in buffer.value.decode("utf-8", "replace").split("\n") if n]


def default_printer():
    """The default printer's name, or ""."""
    buffer = ctypes.create_string_buffer(4096)
    _default_printer(buffer, len(buffer))
    return buffer.value.decode("utf-8", "replace")
