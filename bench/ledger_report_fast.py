#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# The cash ledger of examples/ledger written by hand for speed, as a user who
# cares would write it without KESTA: the csv module, one % format of bytes
# a row, a memo encoded to GBK once for the rows that repeat it, one write a
# page.  The same bytes as `kesta run examples/ledger/ledger.fmt` with the
# CSV as its body, and as bench/ledger_report.py.  Amounts are in cents (two
# decimals at most), as the ledger keeps them: their sums are exact integers.
#
#   ledger_report_fast.py LEDGER.csv OUT.txt
import csv
import sys

PAGE_ROWS = 32  # detail lines 5 to 36 of a 40-line page
RULE = "  " + "-" * 74 + "\r\n"
FILLER = ("  " + "." * 74 + "\r\n").encode("gbk")
HEADER = ("                           现 金 日 记 账                  第%2d页\r\n"
          "  日期        凭证号    摘要                        借方          贷方\r\n"
          + RULE + "\r\n").encode("gbk")
FOOTER = (RULE
          + "  本页合计                                    %14.2f%14.2f\r\n"
          + "  累计                                        %14.2f%14.2f\r\n\r\n").encode("gbk")
# The engine pads and cuts in bytes of GBK: the fields are formatted as bytes.
DETAIL = b"  %-10.10s  %-8.8s  %-24.24s%14.2f%14.2f\r\n"


def main():
    source, target = sys.argv[1], sys.argv[2]
    memos = {}  # a memo's GBK bytes, for the rows that repeat it
    with open(source, newline="", encoding="utf-8") as f, open(target, "wb") as out:
        rows = csv.reader(f)
        next(rows)
        page = 0
        lines = []
        add = lines.append
        debit = credit = page_debit = page_credit = 0
        for date, voucher, memo, d, c in rows:
            if not lines:
                page += 1
                lines.append(HEADER % page)
            m = memos.get(memo)
            if m is None:
                m = memos[memo] = memo.encode("gbk")
            fd, fc = float(d), float(c)
            add(DETAIL % (date.encode("gbk"), voucher.encode("gbk"), m, fd, fc))
            page_debit += round(fd * 100)
            page_credit += round(fc * 100)
            if len(lines) > PAGE_ROWS:
                debit += page_debit
                credit += page_credit
                lines.append(FOOTER % (page_debit / 100, page_credit / 100, debit / 100, credit / 100))
                out.write(b"".join(lines))
                lines = []
                add = lines.append
                page_debit = page_credit = 0
        if lines:
            debit += page_debit
            credit += page_credit
            lines.extend([FILLER] * (PAGE_ROWS + 1 - len(lines)))
            lines.append(FOOTER % (page_debit / 100, page_credit / 100, debit / 100, credit / 100))
            out.write(b"".join(lines))

main()
