#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
# The cash ledger of examples/ledger from rows a Python generator makes (the
# rows of compare.sh's CSV), written two ways: through kesta.run, and by
# hand (bench/ledger_report.py's writer).  The same bytes either way.
#
#   python_ledger.py kesta|hand ROWS OUT.txt     (kesta: PYTHONPATH=python)
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MEMOS = ["收到货款", "支付房租", "购买办公用品", "报销差旅费", "调整, 含逗号", "银行利息", "支付工资"]


def entries(n):
    """date, voucher, memo, debit, credit of rows 1 to n, as texts."""
    for i in range(1, n + 1):
        debit = "%.2f" % ((i * 12345) % 1000000 / 100) if i % 3 else "0.00"
        credit = "0.00" if i % 3 else "%.2f" % ((i * 777) % 100000 / 100)
        yield ("2026-%02d-%02d" % (i % 12 + 1, i % 28 + 1), "记%06d" % i, MEMOS[i % 7], debit,
               credit)


def kesta_ledger(n, target):
    import kesta
    rows = ({"日期": a, "凭证": b, "摘要": c, "借方": d, "贷方": e} for a, b, c, d, e in entries(n))
    footer = ("账页结尾", {"本页借方": kesta.PageSum("借方"), "本页贷方": kesta.PageSum("贷方"),
                       "累计借方": kesta.Sum("借方"), "累计贷方": kesta.Sum("贷方")})
    kesta.run(os.path.join(HERE, "..", "examples", "ledger", "ledger.fmt"), rows,
              section="分录", header=("账页抬头", {}), footer=footer, file=target)


def hand_ledger(n, target):
    sys.path.insert(0, HERE)
    from ledger_report import write_ledger
    with open(target, "wb") as out:
        write_ledger(entries(n), out)


if __name__ == "__main__":
    how, n, target = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    (kesta_ledger if how == "kesta" else hand_ledger)(n, target)
