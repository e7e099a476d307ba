// SPDX-License-Identifier: Apache-2.0
// Where a job's report goes, as far as the files are concerned: an output
// that is one of the inputs is refused before anything is opened.
#ifndef KESTA_RUNNER_OUTPUT_H
#define KESTA_RUNNER_OUTPUT_H

#include <string>
#include <vector>

namespace kesta::runner {

enum class OutputPath {
    None,            // a printer, the preview
    File,            // -o, -a, --pdf: the file named
    StandardOutput,  // the text on standard output
    PngPrefix,       // --png: PREFIX-0001.png and on
};

struct NamedInput {
    std::string what;  // "the format file", for the message
    std::string path;  // "-": standard input
};

// What a printer name writes over: pdf:FILE is a file and png:PREFIX a set
// of pages (*path is then FILE or PREFIX); any other name is None.
OutputPath FileOfPrinterName(const std::string& printer, std::string* path);

// The message for an output that is the same file as one of the inputs
// (same device and inode, so through links too); empty when it is none.
std::string SameFileAsInput(OutputPath kind, const std::string& target,
                            const std::vector<NamedInput>& inputs);

// Why file mode could not make or open the text file at path, as the system
// would say it; empty when nothing stands in the way (the run failed for
// another reason).  The library writes a regular file, or one not there
// yet, beside itself and renames it into place; where the folder refuses
// that file it writes an empty or missing file in place and refuses one that
// holds something; a file the user may not write stays refused.  So the
// reason is what a file opened in place for writing meets (the file itself,
// else its folder), or the folder that refuses a file with contents.  -a
// (append) meets the same but the last (a missing file made only once the
// user agreed, a refusal alone says nothing).
std::string WhyNotWritable(const std::string& path, bool append);

}  // namespace kesta::runner

#endif
