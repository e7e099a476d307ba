/* SPDX-License-Identifier: Apache-2.0 */
/* A C99 client of the installed kesta.h:
 *   c_client pdf FORMAT OUT.pdf    rows from a callback to a PDF
 *   c_client broken                a format text with a byte that is not UTF-8
 *   c_client hooks FORMAT OUT.txt  a hook-driven report, then one that binds no value */
#include <kesta.h>
#include <stdio.h>
#include <string.h>

static int next_row(kesta_job* job, void* context) {
    int* n = (int*)context;
    if (*n == 20) return 0;
    ++*n;
    kesta_row_section(job, "Line");
    kesta_row_long(job, "N", *n);
    return 1;
}

static int detail(kesta_job* job, void* context) {
    int bind = *(int*)context;
    int i, r;
    for (i = 1; i <= 7; ++i) {
        r = kesta_begin(job, "Line");
        if (r == KESTA_OK && bind) r = kesta_bind_int(job, "N", i);
        if (r == KESTA_OK) r = kesta_commit(job);
        if (r != KESTA_OK) return 0;
    }
    return 1;
}

static int report(kesta_job* job, int code) {
    printf("%s line %d section %s placeholder %s: %s\n", kesta_code_name(code), kesta_errline(job),
           kesta_errsection(job), kesta_errplaceholder(job), kesta_errmsg(job));
    return code;
}

int main(int argc, char** argv) {
    kesta_job* job = kesta_job_new();
    int code = KESTA_ARGUMENT;
    if (!job) return 2;
    if (argc == 4 && strcmp(argv[1], "pdf") == 0) {
        int n = 0;
        kesta_job_format_file(job, argv[2]);
        kesta_job_rows(job, next_row, &n);
        kesta_job_output(job, KESTA_TO_PDF, argv[3]);
        code = kesta_run(job);
        printf("pages %d\n", kesta_pages(job));
    } else if (argc == 2 && strcmp(argv[1], "broken") == 0) {
        static const char text[] = "[OPTION]\r\nENCODING=UTF-8\r\n[Line]\r\nLINES=1\r\n\xff\r\n";
        kesta_job_format_text(job, text, sizeof text - 1);
        kesta_job_data_buffer(job, "json", "{}", 2);
        kesta_job_output(job, KESTA_TO_FILE, "/dev/null");
        code = kesta_run(job);
    } else if (argc == 4 && strcmp(argv[1], "hooks") == 0) {
        int bind = 1;
        kesta_job_format_file(job, argv[2]);
        kesta_job_hooks(job, NULL, detail, NULL, &bind);
        kesta_job_output(job, KESTA_TO_FILE, argv[3]);
        code = kesta_run(job);
        if (code == KESTA_OK) {
            /* The same job without the value: a code, and the process lives on. */
            bind = 0;
            code = kesta_run(job);
        }
    }
    if (code != KESTA_OK) report(job, code);
    kesta_job_free(job);
    return code == KESTA_OK ? 0 : 1;
}
