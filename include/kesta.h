/* SPDX-License-Identifier: Apache-2.0 */
/**
 * @file kesta.h
 * @brief The C interface of KESTA (C99): a report from a format file, its
 * data and an output, for programs in any language.
 *
 * A job is an opaque handle: its format file, where its data comes from
 * (a JSON report, a CSV or JSON Lines body, rows handed over one by one, or
 * hooks that commit sections as a FormatPrn client does) and its output,
 * then kesta_run().  Every call that can fail returns an int from
 * kesta_code (KESTA_OK, 0, for success) and leaves the job's error:
 * kesta_errmsg() says what failed, on what and why; kesta_errfile(),
 * kesta_errline(), kesta_errsection() and kesta_errplaceholder() where the
 * failure lies, where known.  Where a C++ client's process ends (a
 * placeholder that cannot be filled, a format that does not fit its value),
 * a C client gets an error code and its process lives on.
 *
 * Texts are UTF-8 (the format file GBK or declared UTF-8, as always; the
 * output GBK).  Nothing is global but the calling thread's last error; a
 * job is used by one thread at a time, except kesta_cancel().  The library
 * shows no message box for a job: what it would show is the job's error.
 */
#ifndef KESTA_C_API_H
#define KESTA_C_API_H

#include <stddef.h>

#if defined(__GNUC__)
#define KESTA_C_EXPORT __attribute__((visibility("default")))
#else
#define KESTA_C_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes.  1 to 12 are the library's own (kesta_error.h); the
 *  numbers are part of the interface and never reused. */
typedef enum kesta_code {
    KESTA_OK = 0,
    KESTA_FORMAT_FILE = 1, /**< the format file cannot be read */
    KESTA_SETTING = 2,     /**< a setting of the format file is missing or wrong */
    KESTA_SECTION = 3,     /**< the section is not in the format file */
    KESTA_PLACEHOLDER =
        4,               /**< a placeholder cannot be filled: no value, no format, a format unfit */
    KESTA_OUTPUT = 5,    /**< the output cannot be made or written */
    KESTA_PRINTER = 6,   /**< no printer, or it cannot be opened or written */
    KESTA_SPOOL = 7,     /**< the pages cannot be kept */
    KESTA_DRAWING = 8,   /**< the drawing part (Qt) cannot be loaded */
    KESTA_PAGE = 9,      /**< a line asked for lies above the current one */
    KESTA_STOPPED = 10,  /**< a callback of the client returned 0 */
    KESTA_ARGUMENT = 11, /**< an argument cannot be used (null, not UTF-8, out of range) */
    KESTA_DATA = 12,     /**< the data cannot be read or does not fit the format file */
    KESTA_OUTPUT_IS_INPUT = 13, /**< the output is one of the job's inputs */
    KESTA_NO_DISPLAY = 14,      /**< a preview without a display */
    KESTA_SYSTEM = 15,          /**< the job's own files cannot be made */
    KESTA_CANCELLED = 16,       /**< kesta_cancel() stopped the run */
    KESTA_MISUSE = 17,          /**< a call out of place (a binding outside a hook, say) */
    KESTA_NO_MEMORY = 18        /**< out of memory */
} kesta_code;

/** Where a job's report goes. */
typedef enum kesta_output_kind {
    KESTA_TO_FILE = 0,   /**< a text file, made anew (put in place once whole) */
    KESTA_TO_APPEND = 1, /**< a text file, appended to */
    KESTA_TO_PRINTER =
        2, /**< raw bytes to a printer: a queue, socket://, lpd://, ipp://, /dev/NODE */
    KESTA_TO_PRINT =
        3, /**< drawn pages to a queue; NULL target: the file's or the default printer */
    KESTA_TO_PREVIEW = 4, /**< the preview window */
    KESTA_TO_PDF = 5,     /**< a PDF file */
    KESTA_TO_PNG = 6      /**< one PNG a page: TARGET-0001.png, ... */
} kesta_output_kind;

/** Kinds of progress report. */
typedef enum kesta_progress_kind {
    KESTA_PAGE_BEGUN = 0, /**< page: the page begun */
    KESTA_PAGE_DRAWN = 1, /**< a print at once drew page of pages */
    KESTA_FINISHED = 2    /**< the report ran with pages pages, before its delivery */
} kesta_progress_kind;

/** A job: its format file, data or hooks, output and last error. */
typedef struct kesta_job kesta_job;

/** The next body row: set its values with kesta_row_*() and return 1; 0 at
 *  the end; any other value fails the run with KESTA_STOPPED. */
typedef int (*kesta_row_fn)(kesta_job* job, void* context);
/** Called on the running thread as the run gets on. */
typedef void (*kesta_progress_fn)(int kind, int page, int pages, void* context);
/** The hooks of a hook-driven job: they commit sections with kesta_begin(),
 *  kesta_bind_*() and kesta_commit(), and return non-zero to go on, 0 to
 *  stop.  last is 1 for the footer of the last page. */
typedef int (*kesta_page_fn)(kesta_job* job, int page, void* context);
/** The body hook (see kesta_page_fn). */
typedef int (*kesta_detail_fn)(kesta_job* job, void* context);
/** The page footer hook (see kesta_page_fn). */
typedef int (*kesta_footer_fn)(kesta_job* job, int page, int last, void* context);

/** A new job, or NULL when out of memory.  Its output is a text file until
 *  kesta_job_output() says otherwise. */
KESTA_C_EXPORT kesta_job* kesta_job_new(void);
/** Frees the job and its files; NULL is ignored. */
KESTA_C_EXPORT void kesta_job_free(kesta_job* job);

/** The format file, by path. */
KESTA_C_EXPORT int kesta_job_format_file(kesta_job* job, const char* path);
/** The format file, by its bytes (kept in a file of the job's own). */
KESTA_C_EXPORT int kesta_job_format_text(kesta_job* job, const char* text, size_t size);
/** The data, by path: a JSON report, or a body alone (.csv, .jsonl, .ndjson). */
KESTA_C_EXPORT int kesta_job_data_file(kesta_job* job, const char* path);
/** The data, by its bytes; kind is "json" (a report), "csv" or "jsonl". */
KESTA_C_EXPORT int kesta_job_data_buffer(kesta_job* job, const char* kind, const char* data,
                                         size_t size);
/** The body rows, one by one from next, in place of a body of the data
 *  (whose header and footer, when it is a JSON report, still count). */
KESTA_C_EXPORT int kesta_job_rows(kesta_job* job, kesta_row_fn next, void* context);
/** Inside a kesta_row_fn: the row's section (default "Detail") and values. */
KESTA_C_EXPORT int kesta_row_section(kesta_job* job, const char* section);
/** A text; a number's format takes it when it reads as one, exactly (sums too). */
KESTA_C_EXPORT int kesta_row_text(kesta_job* job, const char* name, const char* value);
/** A whole number. */
KESTA_C_EXPORT int kesta_row_long(kesta_job* job, const char* name, long value);
/** A number. */
KESTA_C_EXPORT int kesta_row_double(kesta_job* job, const char* name, double value);

/** Inside a kesta_row_fn: rows after the one it sets, any number of them,
 *  in one call (a language binding's batch, which saves a call a value):
 *  size bytes of UTF-8 tokens each ended by a NUL, a row's names and values
 *  in turn (values as kesta_row_text() takes them; the name "@section" its
 *  section), and an empty token where each row ends.  The rows follow the
 *  callback's own, if it set one; the callback returns 1, or 0 at the end
 *  once the rows packed with it are read. */
KESTA_C_EXPORT int kesta_row_packed(kesta_job* job, const char* data, size_t size);

/** Hooks in place of data: a hook-driven job. */
KESTA_C_EXPORT int kesta_job_hooks(kesta_job* job, kesta_page_fn header, kesta_detail_fn detail,
                                   kesta_footer_fn footer, void* context);
/** Inside a hook: selects a section, binds its values, commits it.  A value
 *  that cannot fill its placeholder fails kesta_commit(), which then
 *  outputs nothing; the run stops with that error. */
KESTA_C_EXPORT int kesta_begin(kesta_job* job, const char* section);
/** Binds a text (copied) to name. */
KESTA_C_EXPORT int kesta_bind_text(kesta_job* job, const char* name, const char* value);
/** Binds an int to name. */
KESTA_C_EXPORT int kesta_bind_int(kesta_job* job, const char* name, int value);
/** Binds a long to name. */
KESTA_C_EXPORT int kesta_bind_long(kesta_job* job, const char* name, long value);
/** Binds a double to name. */
KESTA_C_EXPORT int kesta_bind_double(kesta_job* job, const char* name, double value);
/** Binds a decimal number, its text ("-1305.10": a sign, digits, a point
 *  and digits) copied: a number's format shows it exactly as written,
 *  rounded once to the format's precision (a tie to the even digit), with
 *  no double in between, for amounts a double cannot carry (a Python
 *  Decimal, a database's numeric). */
KESTA_C_EXPORT int kesta_bind_decimal(kesta_job* job, const char* name, const char* value);
/** Outputs the section with the values bound, breaking the page where it must. */
KESTA_C_EXPORT int kesta_commit(kesta_job* job);

/** The output; target as kesta_output_kind says (NULL where it may be). */
KESTA_C_EXPORT int kesta_job_output(kesta_job* job, int kind, const char* target);
/** The progress callback; NULL for none. */
KESTA_C_EXPORT int kesta_job_progress(kesta_job* job, kesta_progress_fn progress, void* context);

/** A job option by name, its value as UTF-8 text, for a job run from data
 *  (a JSON report, a body, rows; a job with hooks takes its format file's):
 *  - "paper": A4, A5, B5, Letter, Continuous, ... or WIDTHxHEIGHT in 0.1 mm
 *  - "orientation": portrait or landscape; "landscape": true or false
 *  - "margins": TOP[,RIGHT[,BOTTOM[,LEFT]]] in 0.1 mm
 *  - "fit": none, width or page (the page scaled to the paper in the margins)
 *  - "background": a scanned form (PNG, JPEG, one-page PDF) under the fields
 *  - "print_background": true or false, the form on a printer too
 *  - "sort": true or false, the rows sorted by the report's group_by first
 *  - "empty_numbers": error, zero or blank (an empty cell where a number is)
 *  The page setup and the form replace the format file's [PAPER] keys and
 *  apply to drawn output (print, preview, PDF, PNG).  Flags are "true" or
 *  "false" ("1", "0").  KESTA_ARGUMENT, the job unchanged, for a name or a
 *  value none of these; a form that cannot be read fails kesta_run(). */
KESTA_C_EXPORT int kesta_job_option(kesta_job* job, const char* name, const char* value);

/** Runs the job on the calling thread. */
KESTA_C_EXPORT int kesta_run(kesta_job* job);
/** From any thread: the running (or next) run stops at its next row, page
 *  or commit with KESTA_CANCELLED, its output not put in place. */
KESTA_C_EXPORT void kesta_cancel(kesta_job* job);
/** The pages the last run began. */
KESTA_C_EXPORT int kesta_pages(const kesta_job* job);

/** The job's last error: its code, its text (UTF-8, "" if none), the file
 *  and line it concerns (line from 1, 0 if unknown), its section and
 *  placeholder ("" if none).  Valid until the job's next call. */
KESTA_C_EXPORT int kesta_errcode(const kesta_job* job);
/** Its text. */
KESTA_C_EXPORT const char* kesta_errmsg(const kesta_job* job);
/** The file it concerns. */
KESTA_C_EXPORT const char* kesta_errfile(const kesta_job* job);
/** The line of that file. */
KESTA_C_EXPORT int kesta_errline(const kesta_job* job);
/** The section of the format file. */
KESTA_C_EXPORT const char* kesta_errsection(const kesta_job* job);
/** The placeholder or value name. */
KESTA_C_EXPORT const char* kesta_errplaceholder(const kesta_job* job);
/** The calling thread's last error, for calls without a job. */
KESTA_C_EXPORT int kesta_last_errcode(void);
/** Its text. */
KESTA_C_EXPORT const char* kesta_last_errmsg(void);
/** A code's name, "KESTA_OUTPUT" say. */
KESTA_C_EXPORT const char* kesta_code_name(int code);

/** The Chinese capital money words of a decimal amount ("1305.00", "-0.5"),
 *  exactly, into buffer (size bytes, 200 always enough), UTF-8 or GBK. */
KESTA_C_EXPORT int kesta_money_words(const char* amount, char* buffer, size_t size);
/** The same words in GBK. */
KESTA_C_EXPORT int kesta_money_words_gbk(const char* amount, char* buffer, size_t size);
/** The words of an amount in a style: "plain" (those of kesta_money_words) or
 *  "cheque", as the rules for bills and settlement forms write them (1409.50:
 *  壹仟肆佰零玖圆伍角; 100.05: 壹佰圆零伍分), UTF-8, 200 bytes always enough. */
KESTA_C_EXPORT int kesta_money_words_style(const char* amount, const char* style, char* buffer,
                                           size_t size);
/** A date, "YYYY-MM-DD", in capitals as bills write the date of issue
 *  (2026-01-15: 贰零贰陆年零壹月壹拾伍日), UTF-8, 64 bytes always enough. */
KESTA_C_EXPORT int kesta_date_capitals(const char* date, char* buffer, size_t size);
/** A date, "YYYY-MM-DD", in a format of the conversions %Y %y %m %-m %d %-d %e
 *  and %% only ("%Y年%-m月%-d日": 2026年1月5日); the other bytes as they are. */
KESTA_C_EXPORT int kesta_format_date(const char* date, const char* format, char* buffer,
                                     size_t size);

/** The printers the system knows, one name a line (UTF-8) into buffer; the
 *  default printer's name into the other (""). */
KESTA_C_EXPORT int kesta_printers(char* buffer, size_t size);
/** The default printer's name. */
KESTA_C_EXPORT int kesta_default_printer(char* buffer, size_t size);

/** The library's version, "1.0.0". */
KESTA_C_EXPORT const char* kesta_version(void);

#ifdef __cplusplus
}
#endif

#endif
