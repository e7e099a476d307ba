# SPDX-License-Identifier: Apache-2.0
import datetime
from decimal import Decimal
from typing import Any, Callable, Iterable, Literal, Mapping, Optional, Sequence, Tuple, Union

version: str

class KestaError(Exception):
    code: int
    code_name: str
    file: Optional[str]
    line: Optional[int]
    section: Optional[str]
    placeholder: Optional[str]
    def __init__(self, message: str, code: int = ..., file: Optional[str] = ...,
                 line: Optional[int] = ..., section: Optional[str] = ...,
                 placeholder: Optional[str] = ...) -> None: ...

class FormatFileError(KestaError): ...
class SectionError(KestaError): ...
class PlaceholderError(KestaError): ...
class OutputError(KestaError): ...
class PrinterError(KestaError): ...
class DataError(KestaError): ...
class CancelledError(KestaError): ...

class Sum:
    column: str
    def __init__(self, column: str) -> None: ...

class PageSum(Sum): ...

class Capitals:
    amount: Union[int, float, Decimal, Sum]
    style: Optional[Literal["plain", "cheque"]]
    def __init__(self, amount: Union[int, float, Decimal, Sum],
                 style: Optional[Literal["plain", "cheque"]] = ...) -> None: ...

class DateCapitals:
    date: str
    def __init__(self, date: Union[str, datetime.date]) -> None: ...

class Date:
    date: str
    format: str
    def __init__(self, date: Union[str, datetime.date], format: str) -> None: ...

Value = Union[str, int, float, Decimal]
FrameValue = Union[Value, Sum, Capitals, DateCapitals, Date]
Commits = Union[Tuple[str, Mapping[str, FrameValue]], Sequence[Tuple[str, Mapping[str, FrameValue]]]]
ProgressKind = Literal["page_begun", "page_drawn", "finished"]
Progress = Callable[[ProgressKind, int, int], Any]
# In 0.1 mm: all four, "TOP,RIGHT,BOTTOM,LEFT" (one to four), or a sequence of them.
Margins = Union[int, str, Sequence[int]]

def run(format_file: str, rows: Iterable[Mapping[str, Optional[Value]]] = ..., *,
        section: Optional[str] = ..., header: Optional[Commits] = ...,
        footer: Optional[Commits] = ..., last_footer: Optional[Commits] = ...,
        printer: Optional[str] = ..., file: Optional[str] = ..., append: Optional[str] = ...,
        pdf: Optional[str] = ..., png: Optional[str] = ..., preview: Union[bool, str] = ...,
        print_to: Optional[str] = ..., progress: Optional[Progress] = ...,
        paper: Optional[str] = ..., landscape: Optional[bool] = ...,
        margins: Optional[Margins] = ..., fit: Optional[str] = ...,
        background: Optional[str] = ..., print_background: Optional[bool] = ...,
        sort: Optional[bool] = ..., empty_numbers: Optional[str] = ...) -> int: ...

class Report:
    format_file: str
    def __init__(self, format_file: str) -> None: ...
    def header(self, page: int) -> Optional[bool]: ...
    def detail(self) -> Optional[bool]: ...
    def footer(self, page: int, last: bool) -> Optional[bool]: ...
    def commit(self, section: str, **values: Value) -> None: ...
    def run(self, *, printer: Optional[str] = ..., file: Optional[str] = ...,
            append: Optional[str] = ..., pdf: Optional[str] = ..., png: Optional[str] = ...,
            preview: Union[bool, str] = ..., print_to: Optional[str] = ...,
            progress: Optional[Progress] = ..., paper: Optional[str] = ...,
            landscape: Optional[bool] = ..., margins: Optional[Margins] = ...,
            fit: Optional[str] = ..., background: Optional[str] = ...,
            print_background: Optional[bool] = ...) -> int: ...

def money_words(amount: Union[Decimal, int, float, str],
                style: Literal["plain", "cheque"] = ...) -> str: ...
def date_capitals(date: Union[str, datetime.date]) -> str: ...
def format_date(date: Union[str, datetime.date], format: str) -> str: ...
def printers() -> list[str]: ...
def default_printer() -> str: ...
