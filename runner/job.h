// SPDX-License-Identifier: Apache-2.0
// The job runner: a format file, the data of a report and an output choice
// in, one report run and its result out.  Every front end (the kesta
// command, the bindings and the print service to come) describes a Job and
// calls RunJob; what a front end shows of the run (progress, messages, an
// exit status) is its own.  Nothing here writes to standard error or ends
// the process; signals are the front end's, helped by RemoveJobFilesOnSignal.
//
// Paths are the system's bytes; "-" names standard input (the format file
// excepted, which is a path or a pipe such as /dev/stdin).  Texts the data
// and the messages hold are UTF-8.
#ifndef KESTA_RUNNER_JOB_H
#define KESTA_RUNNER_JOB_H

#include <atomic>
#include <functional>
#include <string>

#include "runner/data.h"

namespace kesta::runner {

// Where the report goes, whatever the format file's DIRECT_TO_PRINTER,
// PREVIEW and PRINTER_NAME say.
enum class Output {
    File,            // a text file, made anew (target)
    Append,          // a text file, appended to (target)
    StandardOutput,  // text to Job::descriptor, as the caller left it
    Printer,         // raw bytes to a printer: a queue, socket://, lpd://, ipp://, /dev/NODE
    Print,           // a graphics print to the queue target, or the file's or default printer
    Preview,         // the preview window (printing from it to target, or as Print chooses)
    Pdf,             // a PDF file (target)
    Png,             // one PNG a page: target-0001.png, target-0002.png...
};

// How far a run got, for a display of its own.
struct Progress {
    enum class Kind {
        PageBegun,  // page: the number of the page the report began
        PageDrawn,  // a print at once drew page of pages
        Finished,   // the report ran (well or not) with pages pages, before its delivery
    };
    Kind kind;
    int page = 0;
    int pages = 0;
};

struct Job {
    std::string format;  // the format file
    // The data: a JSON report, or a body alone (.csv, .jsonl, .ndjson, or
    // "-" with bodyFormat given); empty for none (rows alone, say).
    std::string data;
    // A body stream for the report's frame, in place of the body the report
    // names; empty for none.
    std::string body;
    std::string bodyFormat;  // "csv" or "jsonl", when the body's name does not say
    // Body rows from a source of the caller's own (a query, an iterable,
    // rows pushed one by one), read once, from this thread, during RunJob;
    // in place of a body stream, the data then a JSON report or none.
    RowSource* rows = nullptr;
    std::string section;  // the section of the body's rows; empty: the report's, else Detail
    TextEncoding encoding = TextEncoding::Utf8;  // of a CSV body
    // Body rows from a database query, in place of a body stream or rows;
    // the data then a JSON report or none.
    DatabaseQuery database;

    Output output = Output::StandardOutput;
    // The text file, the printer, the PDF file or the PNG prefix; for Print
    // and Preview the queue, empty for the file's or the default printer.
    std::string target;
    // StandardOutput's: open for writing, never reopened, emptied or closed.
    // A terminal is shown the text in the locale's encoding, once whole.
    int descriptor = 1;
    bool allowControl = false;  // control bytes in a value go to the output as they are

    // Page setup of drawn pages (Print, Preview, Pdf, Png), in place of the
    // format file's [PAPER] keys of the same names; empty keeps the file's.
    // Written as in the format file: paper "A4" or "2100x2970" (0.1 mm),
    // orientation "PORTRAIT"/"LANDSCAPE", margins "TOP,RIGHT,BOTTOM,LEFT"
    // (0.1 mm, one to four), fit "NONE"/"WIDTH"/"PAGE".
    std::string paper;
    std::string orientation;
    std::string margins;
    std::string fit;
    // A scanned form under the fields of drawn pages (PNG, JPEG or a
    // one-page PDF), in place of the file's [PAPER] FORM_IMAGE; empty keeps
    // the file's.  printBackground prints it on a printer too.
    std::string background;
    bool printBackground = false;
    // Groups and cheques: what an empty cell (blanks or nothing) of a value
    // whose format is a number's becomes.
    EmptyNumbers emptyNumbers = EmptyNumbers::Error;
    // Bursting: one document per group of the report's group_by, each run
    // as a job of its own; target names each one by a pattern, "{COLUMN}"
    // standing for the group's value of that column.
    bool split = false;
    int parallel = 1;           // documents made at once (0: the cores); 1: on this thread
    std::string manifest;       // a JSON Lines file of the documents made; empty for none
    std::string resume;         // a manifest: its documents done are not made again
    int shard = 0, shards = 1;  // only the groups whose key hashes to shard of shards
    // The value of @(PageCount); -1: when the format file shows it, the
    // pages are counted by a run to no output first.
    int pageCount = -1;
    // Groups whose rows do not arrive sorted: the rows sorted by group_by
    // first, stable, in bounded memory (runner/sort.h), as the report's
    // "sort": true asks.
    bool sort = false;
    // A split's documents: the JSON report as the split read it, its body
    // left out, in place of reading data again; null reads data.
    const ReportData* report = nullptr;

    // Called on the running thread; empty for none.  PageBegun comes for
    // every page: a display chooses how often it shows one.
    std::function<void(const Progress&)> progress;
    // What is odd but does not stop the run, as it is found.
    std::function<void(const std::string& warning)> warning;

    // Cancel (the C API): set from any thread, the run stops at its next
    // row or page and fails with Cancelled, its output not put in place.
    const std::atomic<bool>* cancel = nullptr;
};

enum class ErrorCode {
    None,
    InvalidJob,     // the description contradicts itself; field says where
    OutputIsInput,  // the output is the same file as an input
    FormatFile,     // the format file cannot be loaded
    Data,           // the data cannot be read, or does not fit the format file
    Target,         // the output's folder is missing or cannot be reached
    NoPrinter,      // none named, the format file names none, no default printer
    Printer,        // the printer name cannot be used
    NoDisplay,      // a preview without a display
    System,         // the job's own files (its work folder, a format file's copy)
    Output,         // the report was not output; the library may have said why
    Cancelled,      // Job::cancel was set
};

// The part of the Job an InvalidJob error is about.
enum class JobField { None, Data, Body, Section, Target, Split };

struct JobError {
    ErrorCode code = ErrorCode::None;
    JobField field = JobField::None;
    // What failed, on what and why, whole ("rows.csv:3: section [D] needs
    // a value for "Qty"").
    std::string message;
    // The file and line the message begins with, where it names one
    // ("rows.csv:3", "r.fmt:12", "r.json"); empty otherwise.
    std::string where;
    // Why the system refused the output, when it is known: a message of its
    // own, shown before message ("cannot create out.txt: Permission denied").
    std::string cause;
};

struct JobResult {
    bool ok() const { return error.code == ErrorCode::None; }
    int pages = 0;  // the pages the report began
    // What the run wrote where a file shows it: the text file (for Append
    // what it grew by, for a regular file behind the descriptor what was
    // written to it), the PDF, the PNG pages; -1 where not known (a
    // printer, the preview, a pipe).
    long long bytes = -1;
    JobError error;
    int documents = 0;  // of a split: the documents made (those resumed not counted)
};

// Runs the job on the calling thread.  Jobs may run on several threads at
// once, each with its own Job.
JobResult RunJob(const Job& job);

// For a handler of SIGINT, SIGTERM or SIGHUP that then ends the process:
// removes the library's unfinished output files (the targets stay as they
// were) and the work folder of every running job.  Async-signal-safe.
void RemoveJobFilesOnSignal() noexcept;

}  // namespace kesta::runner

#endif
