/* SPDX-License-Identifier: Apache-2.0 */
/* The cash ledger of examples/ledger as a C program of the C API would
 * write it: its own reading of the CSV (quotes, as bench/ledger_client.cpp
 * reads it), each row pushed through kesta_row_text(), the sums the
 * library's (page_sum and sum of the JSON frame).  The same bytes as
 * kesta_ledger_client and `kesta run`.
 *
 *   kesta_ledger_capi FORMAT_FILE LEDGER.csv OUT.txt */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kesta.h"

static const char* const kNames[5] = {"日期", "凭证", "摘要", "借方", "贷方"};
static const char kFrame[] =
    "{\"header\": {\"section\": \"账页抬头\"},"
    " \"footer\": {\"section\": \"账页结尾\", \"values\": {"
    "\"本页借方\": {\"page_sum\": \"借方\"}, \"本页贷方\": {\"page_sum\": \"贷方\"},"
    " \"累计借方\": {\"sum\": \"借方\"}, \"累计贷方\": {\"sum\": \"贷方\"}}}}";

struct reader {
    FILE* in;
    char line[4096];
    char fields[5][1024];
};

/* Splits line into the five fields; 0 when it has another count. */
static int split(struct reader* r) {
    int n = 0;
    size_t at = 0;
    int quoted = 0;
    const char* c;
    for (c = r->line; *c && *c != '\n' && *c != '\r'; ++c) {
        if (quoted && c[0] == '"' && c[1] == '"') {
            if (at + 1 < sizeof r->fields[0]) r->fields[n][at++] = '"';
            ++c;
        } else if (*c == '"') {
            quoted = !quoted;
        } else if (*c == ',' && !quoted) {
            r->fields[n][at] = '\0';
            if (++n == 5) return 0;
            at = 0;
        } else if (at + 1 < sizeof r->fields[0]) {
            r->fields[n][at++] = *c;
        }
    }
    r->fields[n][at] = '\0';
    return n == 4;
}

static int next_row(kesta_job* job, void* context) {
    struct reader* r = context;
    int i;
    if (!fgets(r->line, sizeof r->line, r->in)) return 0;
    if (!split(r) || kesta_row_section(job, "分录") != KESTA_OK) return 2;
    for (i = 0; i < 5; ++i)
        if (kesta_row_text(job, kNames[i], r->fields[i]) != KESTA_OK) return 2;
    return 1;
}

int main(int argc, char** argv) {
    struct reader r;
    kesta_job* job;
    int code;
    if (argc != 4) {
        fprintf(stderr, "usage: %s FORMAT_FILE LEDGER.csv OUT.txt\n", argv[0]);
        return 2;
    }
    r.in = fopen(argv[2], "rb");
    if (!r.in || !fgets(r.line, sizeof r.line, r.in)) { /* the header row */
        perror(argv[2]);
        return 1;
    }
    job = kesta_job_new();
    code = kesta_job_format_file(job, argv[1]);
    if (code == KESTA_OK) code = kesta_job_data_buffer(job, "json", kFrame, sizeof kFrame - 1);
    if (code == KESTA_OK) code = kesta_job_rows(job, next_row, &r);
    if (code == KESTA_OK) code = kesta_job_output(job, KESTA_TO_FILE, argv[3]);
    if (code == KESTA_OK) code = kesta_run(job);
    if (code != KESTA_OK) fprintf(stderr, "%s: %s\n", argv[0], kesta_errmsg(job));
    kesta_job_free(job);
    fclose(r.in);
    return code == KESTA_OK ? 0 : 1;
}
