// SPDX-License-Identifier: Apache-2.0
// The documentation against the program it describes.  The examples of
// docs/format-file.md, the README and the guides are written out as real
// files (GBK, CR LF, as a user saves them), the copies of examples/ must be those files byte for
// byte, every format file must pass kesta check unless the page shows what the checker finds, and
// every command shown runs with the output shown.  The kesta(1) page must name every option that
// kesta --help lists, and no other.
//
// Markers in the Markdown, each right before a fenced block:
//   <!-- file: NAME -->         the block is the file NAME
//   <!-- file: NAME = PATH -->  ... and equal to PATH of the source tree
//   <!-- run -->                "$ kesta ..." lines, each with its output
#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <set>
#include <sstream>

#include "tool_runner.h"

namespace kesta::test {
namespace {

namespace fs = std::filesystem;

struct Block {
    enum Kind { File, Run } kind;
    int line;          // of the marker in the page
    std::string name;  // File
    std::string same;  // File: the tree's copy, if any
    std::string text;  // the block's lines, each ended by LF
};

std::vector<Block> ReadBlocks(const fs::path& page) {
    std::istringstream in(ReadFile(page));
    static const std::regex file(R"(^<!-- file: (\S+)(?: = (\S+))? -->$)");
    std::vector<Block> blocks;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        std::smatch m;
        Block b{Block::Run, number, "", "", ""};
        if (std::regex_match(text, m, file)) {
            b = Block{Block::File, number, m[1], m[2], ""};
        } else if (text != "<!-- run -->") {
            continue;
        }
        if (!std::getline(in, text) || text.rfind("```", 0) != 0) {
            ADD_FAILURE() << page << ":" << number << ": the marker is not followed by a fence";
            continue;
        }
        ++number;
        while (std::getline(in, text) && text != "```") {
            ++number;
            b.text += text + "\n";
        }
        ++number;
        blocks.push_back(std::move(b));
    }
    return blocks;
}

// A format file as its author saves it; other files stay UTF-8 as they are.
std::string AsSaved(const Block& b) {
    if (fs::path(b.name).extension() != ".fmt") return b.text;
    std::string crlf;
    for (char c : b.text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return Gbk(crlf);
}

// Lines without their trailing blanks and CRs, the empty ones at the end
// dropped: what a reader can see of an output in the page.
std::vector<std::string> Visible(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of(" \r") + 1);
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

std::vector<std::string> Words(const std::string& command) {
    std::istringstream in(command);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// A page whose examples are replayed, and how many of each kind it must at
// least hold, so that markers lost in an edit do not pass for a page with
// nothing to check.
struct Page {
    const char* path;  // in the source tree
    int copies;        // file blocks equal to a file of the tree
    int commands;      // "$ kesta ..." lines
    int checked;       // format files that must pass kesta check
};

const Page kPages[] = {
    {"docs/format-file.md", 3, 3, 4},
    {"README.md", 0, 2, 0},
    {"docs/command.md", 0, 1, 0},
    {"docs/cpp-guide.md", 0, 0, 1},
};

void PrintTo(const Page& p, std::ostream* os) { *os << p.path; }

class DocumentedExamples : public ::testing::TestWithParam<Page> {
protected:
    void SetUp() override {
        page = SourceDir() / GetParam().path;
        blocks = ReadBlocks(page);
    }

    // Writes every file block into dir and calls run(block) for every run
    // block, in the page's order.
    template <typename OnRun>
    void Replay(const fs::path& dir, OnRun run) {
        for (const Block& b : blocks) {
            if (b.kind == Block::File)
                WriteFile(dir / b.name, AsSaved(b));
            else
                run(b);
        }
    }

    std::string Where(const Block& b) const { return page.string() + ":" + std::to_string(b.line); }

    fs::path page;
    std::vector<Block> blocks;
};

TEST_P(DocumentedExamples, CopiesOfTheExamplesAreTheExamples) {
    int copies = 0;
    for (const Block& b : blocks) {
        if (b.kind != Block::File || b.same.empty()) continue;
        ++copies;
        EXPECT_EQ(AsSaved(b), ReadFile(SourceDir() / b.same))
            << Where(b) << ": the page's " << b.name << " is not " << b.same;
    }
    EXPECT_GE(copies, GetParam().copies) << page << " no longer shows the examples of examples/";
}

TEST_P(DocumentedExamples, OutputsShownAreTheOutputs) {
    TempDir dir;
    int commands = 0;
    Replay(dir.path(), [&](const Block& b) {
        std::istringstream in(b.text);
        std::string command;
        std::string shown;
        auto compare = [&] {
            if (command.empty()) return;
            std::vector<std::string> args = Words(command);
            ASSERT_GE(args.size(), 2u) << Where(b);
            ASSERT_EQ(args[0], "kesta") << Where(b) << ": only kesta commands run here";
            args.erase(args.begin());
            ToolResult r = RunTool(args, "", dir.path());
            // A report goes out in GBK; messages come in the test's UTF-8 locale.
            std::string out = args[0] == "run" ? Utf8(r.out) : r.out;
            EXPECT_EQ(Joined(Visible(out)), Joined(Visible(shown)))
                << Where(b) << ": $ " << command << "\n"
                << r.err;
            ++commands;
        };
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("$ ", 0) == 0) {
                compare();
                command = line.substr(2);
                shown.clear();
            } else if (command.empty()) {
                ADD_FAILURE() << Where(b) << ": output before a command: " << line;
            } else {
                shown += line + "\n";
            }
        }
        compare();
    });
    EXPECT_GE(commands, GetParam().commands) << page;
}

TEST_P(DocumentedExamples, FormatFilesPassCheckUnlessFindingsAreShown) {
    std::set<std::string> shown;
    for (const Block& b : blocks) {
        if (b.kind != Block::Run) continue;
        std::istringstream in(b.text);
        for (std::string line; std::getline(in, line);) {
            std::vector<std::string> w = Words(line);
            if (w.size() >= 4 && w[0] == "$" && w[2] == "check")
                shown.insert(w.begin() + 3, w.end());
        }
    }
    TempDir dir;
    int checked = 0;
    Replay(dir.path(), [](const Block&) {});
    for (const Block& b : blocks) {
        if (b.kind != Block::File || fs::path(b.name).extension() != ".fmt" || shown.count(b.name))
            continue;
        ToolResult r = RunTool({"check", b.name}, "", dir.path());
        EXPECT_EQ(r.out, b.name + ": no findings\n") << Where(b);
        EXPECT_EQ(r.status, 0) << Where(b);
        ++checked;
    }
    EXPECT_GE(checked, GetParam().checked) << page;
}

INSTANTIATE_TEST_SUITE_P(Pages, DocumentedExamples, ::testing::ValuesIn(kPages),
                         [](const ::testing::TestParamInfo<Page>& info) {
                             std::string name = info.param.path;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The options a text names: -x and --name, standing on their own.
std::set<std::string> Options(const std::string& text) {
    static const std::regex option(R"((?:^|[\s\[`,|])(--?[a-z][a-z-]*))");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        found.insert((*it)[1]);
    return found;
}

TEST(KestaManual, NamesEveryOptionOfTheHelpAndNoOther) {
    ToolResult help = RunTool({"--help"});
    ASSERT_EQ(help.status, 0);
    std::set<std::string> helped = Options(help.out);
    ASSERT_TRUE(helped.count("--output") && helped.count("-q")) << help.out;
    // The options with an entry of their own: the terms of the page's lists.
    std::string page = ReadFile(SourceDir() / "docs" / "kesta.1.md");
    std::string terms;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("`-", 0) == 0) terms += line + "\n";
    std::set<std::string> documented = Options(terms);
    for (const std::string& o : helped)
        EXPECT_TRUE(documented.count(o))
            << "kesta --help lists " << o << ", kesta(1) has no entry for it";
    helped.insert("-h");  // the usage's own short form, not listed in the help
    for (const std::string& o : documented)
        EXPECT_TRUE(helped.count(o)) << "kesta(1) names " << o << ", which kesta --help does not";
    for (const std::string command : {"run", "check", "money", "printers"})
        EXPECT_TRUE(page.find("\n`" + command + " ") != std::string::npos ||
                    page.find("\n`" + command + "`") != std::string::npos)
            << "kesta(1) has no entry for kesta " << command;
}

}  // namespace
}  // namespace kesta::test
