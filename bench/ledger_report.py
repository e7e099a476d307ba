#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# The cash ledger of examples/ledger written by hand, as a user would without
# KESTA: the csv module, % formatting, GBK output.  The same bytes as
# `kesta run examples/ledger/ledger.fmt` with the CSV as its body.
#
#   ledger_report.py LEDGER.csv OUT.txt
import csv
import sys

PAGE_ROWS = 32  # detail lines 5 to 36 of a 40-line page
RULE = "  " + "-" * 74
FILLER = "  " + "." * 74
DETAIL = b"  %-10.10s  %-8.8s  %-24.24s%14.2f%14.2f\r\n"


def cents(text):
    whole, _, fraction = text.strip().partition(".")
    sign = -1 if whole.startswith("-") else 1
    return sign * (abs(int(whole or "0")) * 100 + int((fraction + "00")[:2]))


def main():
    source, target = sys.argv[1], sys.argv[2]
    with open(source, newline="", encoding="utf-8") as f, open(target, "wb") as out:
        rows = csv.reader(f)
        next(rows)
        write_ledger(rows, out)


def write_ledger(rows, out):
    """The ledger of rows (date, voucher, memo, debit, credit: texts) into
    out, a binary file: what bench/python_ledger.py calls with its rows."""
    page = 0
    on_page = 0
    debit = credit = page_debit = page_credit = 0

    def header():
        out.write(("                           现 金 日 记 账                  第%2d页\r\n" % page).encode("gbk"))
        out.write("  日期        凭证号    摘要                        借方          贷方\r\n".encode("gbk"))
        out.write((RULE + "\r\n\r\n").encode("gbk"))

    def footer():
        out.write((RULE + "\r\n").encode("gbk"))
        out.write(("  本页合计                                    %14.2f%14.2f\r\n"
                   % (page_debit / 100, page_credit / 100)).encode("gbk"))
        out.write(("  累计                                        %14.2f%14.2f\r\n\r\n"
                   % (debit / 100, credit / 100)).encode("gbk"))

    for date, voucher, memo, d, c in rows:
        if on_page == 0:
            page += 1
            header()
        # The engine pads and cuts in bytes of GBK: the fields go as bytes.
        out.write(DETAIL % (date.encode("gbk"), voucher.encode("gbk"), memo.encode("gbk"),
                            float(d), float(c)))
        cd, cc = cents(d), cents(c)
        page_debit += cd
        page_credit += cc
        debit += cd
        credit += cc
        on_page += 1
        if on_page == PAGE_ROWS:
            footer()
            on_page = page_debit = page_credit = 0
    if on_page:
        for _ in range(PAGE_ROWS - on_page):
            out.write((FILLER + "\r\n").encode("gbk"))
        footer()


if __name__ == "__main__":
    main()
