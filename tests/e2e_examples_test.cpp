// e2e_examples_test.cpp -- the documentation's examples run as a reader would run them. Every
// command line of README.md (its "Using rxmove" block), of the manual page's EXAMPLES and of the
// Windows zip's README.txt is read from the file, unquoted as its shell would, and run on the
// fixture of its case in the table below, which says what the text claims: the tree and the
// output after the run. Each "OLD -> NEW" of an example's comment (README.md, README.txt) and
// each "(OLD becomes NEW)" of its manual page paragraph must be a rename the run made. A command
// line without a case, or a case whose command line its document no longer shows, fails.
// Besides, what README.md and the manual page say about piping the output into `head`.
// The program comes from RXMOVE_COMMAND, so the Windows build runs the same examples under Wine.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_harness.h"

namespace {

using e2e::File;
using e2e::Tree;

enum Document { kReadme = 1, kManual = 2, kZipReadme = 4 };

std::string DocumentPath(Document document) {
    const std::string root = RXMOVE_SOURCE_DIR;
    switch (document) {
        case kReadme:
            return root + "/README.md";
        case kManual:
            return root + "/docs/rxmove.1";
        case kZipReadme:
            return root + "/packaging/windows/README.txt";
    }
    return "";
}

// One command line of a document.
struct Example {
    std::string line;               // as the document shows it
    std::vector<std::string> args;  // the words after "rxmove", unquoted
    std::string text;               // what the document says about it: comment or paragraph
};

// The words of command, split at blanks; quote (' for a POSIX shell, " for the Command Prompt)
// keeps blanks and backslashes inside a word. Answers false for what this reader would not
// unquote as the shell does: in a POSIX line a backslash or double quote outside single quotes,
// in a Command Prompt line a single quote or a backslash before a double quote.
bool Words(const std::string& command, char quote, std::vector<std::string>* words) {
    words->clear();
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == quote) {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && c == ' ') {
            if (inWord) {
                words->push_back(word);
            }
            word.clear();
            inWord = false;
        } else {
            if (quote == '\'' && !quoted && (c == '\\' || c == '"')) {
                return false;
            }
            if (quote == '"' &&
                (c == '\'' || (c == '\\' && i + 1 < command.size() && command[i + 1] == '"'))) {
                return false;
            }
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words->push_back(word);
    }
    return !quoted;
}

// Splits an indented example line at its first run of two or more blanks outside quotes: the
// command before, the comment after (without a leading "# ").
void SplitComment(const std::string& line, char quote, std::string* command, std::string* comment) {
    bool quoted = false;
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == quote) {
            quoted = !quoted;
        } else if (!quoted && line[i] == ' ' && line[i + 1] == ' ') {
            *command = line.substr(0, i);
            size_t start = line.find_first_not_of(' ', i);
            *comment = start == std::string::npos ? "" : line.substr(start);
            if (comment->compare(0, 2, "# ") == 0) {
                comment->erase(0, 2);
            }
            return;
        }
    }
    *command = line;
    comment->clear();
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The indented "rxmove ..." lines of README.md's section "## Using rxmove" or of the block after
// README.txt's line "Examples ...".
std::vector<Example> TextExamples(Document document, std::string* problem) {
    const char quote = document == kReadme ? '\'' : '"';
    std::vector<Example> examples;
    bool inside = false;
    for (const std::string& line : FileLines(DocumentPath(document))) {
        if (document == kReadme && line.compare(0, 3, "## ") == 0) {
            inside = line == "## Using rxmove";
        } else if (document == kZipReadme && line.compare(0, 8, "Examples") == 0) {
            inside = true;
        } else if (document == kZipReadme && !examples.empty() && !line.empty() && line[0] != ' ') {
            inside = false;  // the first paragraph after the examples' block
        }
        if (!inside || line.compare(0, 11, "    rxmove ") != 0) {
            continue;
        }
        Example example;
        example.line = line.substr(4);
        std::string command;
        SplitComment(example.line, quote, &command, &example.text);
        if (!Words(command.substr(7), quote, &example.args)) {
            *problem += "cannot unquote: " + example.line + "\n";
            continue;
        }
        examples.push_back(example);
    }
    return examples;
}

// roff text as it renders: \e a backslash, \- a hyphen, \& nothing.
std::string Unroff(const std::string& line) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            if (next == 'e') {
                text += '\\';
            } else if (next != '&') {
                text += next;
            }
        } else {
            text += line[i];
        }
    }
    return text;
}

// The lines between .nf and .fi of the manual page's EXAMPLES, each with the text of the
// paragraphs since the block before it.
std::vector<Example> ManualExamples(std::string* problem) {
    std::vector<Example> examples;
    bool inside = false;
    bool verbatim = false;
    std::string text;
    for (const std::string& line : FileLines(DocumentPath(kManual))) {
        if (line.compare(0, 4, ".SH ") == 0) {
            inside = line == ".SH EXAMPLES";
            continue;
        }
        if (!inside) {
            continue;
        }
        if (line == ".nf") {
            verbatim = true;
        } else if (line == ".fi") {
            verbatim = false;
            text.clear();
        } else if (verbatim) {
            Example example;
            example.line = Unroff(line);
            example.text = text;
            if (example.line.compare(0, 7, "rxmove ") != 0 ||
                !Words(example.line.substr(7), '\'', &example.args)) {
                *problem += "cannot read: " + example.line + "\n";
                continue;
            }
            examples.push_back(example);
        } else if (line.empty() || line[0] != '.') {
            text += Unroff(line) + " ";
        } else if (line.find(' ') != std::string::npos) {  // .B word: the word is text too
            text += Unroff(line.substr(line.find(' ') + 1)) + " ";
        }
    }
    return examples;
}

// The renames an example's text claims: "OLD -> NEW" up to a comma, "(OLD becomes NEW)".
std::vector<std::pair<std::string, std::string>> Claims(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> claims;
    const size_t arrow = text.find(" -> ");
    if (arrow != std::string::npos) {
        const std::string rest = text.substr(arrow + 4);
        claims.emplace_back(text.substr(0, arrow), rest.substr(0, rest.find(", ")));
    }
    static const std::regex kBecomes(R"(\(([^()]+) becomes ([^()]+)\))");
    for (std::sregex_iterator it(text.begin(), text.end(), kBecomes), end; it != end; ++it) {
        claims.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    return claims;
}

// The report line and the error line, without their newline.
const auto R = e2e::ReportLine;
const auto E = e2e::ErrorLine;

struct Case {
    int documents;                    // the documents that show this command line
    std::vector<std::string> args;    // its arguments
    Tree before;                      // the fixture it runs on
    Tree after;                       // the tree it leaves
    std::vector<std::string> output;  // its output lines, in any order
};

// The photos of the camera example, in the start folder and in a folder below.
const Tree kPhotos = {{"IMG_0001.jpg", File("1")},
                      {"IMG_0002.jpg", File("2")},
                      {"notes.txt", File("n")},
                      {"holiday", e2e::Dir()},
                      {"holiday/IMG_0101.jpg", File("101")},
                      {"holiday/IMG_0101.png", File("p")}};
const Tree kJpegs = {{"a.jpeg", File("a")},
                     {"b.jpg", File("b")},
                     {"sub", e2e::Dir()},
                     {"sub/c.jpeg", File("c")},
                     {"sub/c.jpg", File("other c")}};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {kReadme | kManual | kZipReadme,
         {"(.*)\\.txt", "\\1.bak"},
         {{"a.txt", File("a")},
          {"b.jpg", File("b")},
          {"sub", e2e::Dir()},
          {"sub/c.txt", File("c")}},
         {{"a.bak", File("a")},
          {"b.jpg", File("b")},
          {"sub", e2e::Dir()},
          {"sub/c.txt", File("c")}},
         {R("a.txt", "a.bak")}},
        {kReadme | kManual | kZipReadme,
         {"-s", "IMG_([0-9]+)\\.jpg", "photo-\\1.jpg"},
         kPhotos,
         {{"photo-0001.jpg", File("1")},
          {"photo-0002.jpg", File("2")},
          {"notes.txt", File("n")},
          {"holiday", e2e::Dir()},
          {"holiday/photo-0101.jpg", File("101")},
          {"holiday/IMG_0101.png", File("p")}},
         {R("IMG_0001.jpg", "photo-0001.jpg"), R("IMG_0002.jpg", "photo-0002.jpg"),
          R("IMG_0101.jpg", "photo-0101.jpg")}},
        {kZipReadme,
         {"-sn", "IMG_([0-9]+)\\.jpg", "photo-\\1.jpg"},
         kPhotos,
         kPhotos,
         {R("IMG_0001.jpg", "photo-0001.jpg"), R("IMG_0002.jpg", "photo-0002.jpg"),
          R("IMG_0101.jpg", "photo-0101.jpg"),
          "(preview: 3 renames, 0 would fail; nothing was changed)"}},
        {kReadme | kManual,
         {"(.*) - (.*)\\.mp3", "\\2 - \\1.mp3"},
         {{"Queen - Bohemian Rhapsody.mp3", File("q")}, {"Intro.mp3", File("i")}},
         {{"Bohemian Rhapsody - Queen.mp3", File("q")}, {"Intro.mp3", File("i")}},
         {R("Queen - Bohemian Rhapsody.mp3", "Bohemian Rhapsody - Queen.mp3")}},
        {kReadme | kManual | kZipReadme,
         {".*\\.log", "old-&"},
         {{"x.log", File("x")}, {"x.txt", File("t")}},
         {{"old-x.log", File("x")}, {"x.txt", File("t")}},
         {R("x.log", "old-x.log")}},
        // The preview foresees the failure that the run then meets: sub/c.jpg is taken.
        {kReadme | kManual,
         {"-sn", "(.*)\\.jpeg", "\\1.jpg"},
         kJpegs,
         kJpegs,
         {R("a.jpeg", "a.jpg"), R("c.jpeg", "c.jpg"), E("c.jpeg"),
          "(preview: 1 renames, 1 would fail; nothing was changed)"}},
        // Hidden entries left alone: .env.txt keeps its name, .git is not walked.
        {kReadme | kManual | kZipReadme,
         {"-se", "(.*)\\.txt", "\\1.md"},
         {{"notes.txt", File("n")},
          {".env.txt", File("e")},
          {".git", e2e::Dir()},
          {".git/x.txt", File("x")},
          {"docs", e2e::Dir()},
          {"docs/a.txt", File("a")}},
         {{"notes.md", File("n")},
          {".env.txt", File("e")},
          {".git", e2e::Dir()},
          {".git/x.txt", File("x")},
          {"docs", e2e::Dir()},
          {"docs/a.md", File("a")}},
         {R("notes.txt", "notes.md"), R("a.txt", "a.md")}},
        // An all-or-nothing run would not go ahead: sub/c.jpg is taken.
        {kReadme | kManual,
         {"-asn", "(.*)\\.jpeg", "\\1.jpg"},
         kJpegs,
         kJpegs,
         {R("a.jpeg", "a.jpg"), R("c.jpeg", "c.jpg"), E("c.jpeg"),
          "(preview: 1 renames, 1 would fail; nothing was changed)",
          "(with -a nothing would be changed: 1 of 2 renames would fail)"}},
        {kManual,
         {"-s", "(.*)\\.jpeg", "\\1.jpg"},
         kJpegs,
         {{"a.jpg", File("a")},
          {"b.jpg", File("b")},
          {"sub", e2e::Dir()},
          {"sub/c.jpeg", File("c")},
          {"sub/c.jpg", File("other c")}},
         {R("a.jpeg", "a.jpg"), R("c.jpeg", "c.jpg"), E("c.jpeg")}},
    };
    return cases;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += "[" + word + "] ";
    }
    return text;
}

// Runs every example of document on its case's fixture and checks what its text says.
void CheckDocument(Document document) {
    std::string problem;
    const std::vector<Example> examples =
        document == kManual ? ManualExamples(&problem) : TextExamples(document, &problem);
    EXPECT_EQ(problem, "");
    ASSERT_FALSE(examples.empty()) << "no examples found in " << DocumentPath(document);
    std::vector<bool> shown(Cases().size(), false);
    int claims = 0;  // every document claims renames; none read would mean a reader gone wrong
    for (const Example& example : examples) {
        SCOPED_TRACE(example.line);
        size_t index = 0;
        while (index < Cases().size() && Cases()[index].args != example.args) {
            ++index;
        }
        if (index == Cases().size() || (Cases()[index].documents & document) == 0) {
            ADD_FAILURE() << "no case for this example of " << DocumentPath(document)
                          << ", arguments " << Joined(example.args);
            continue;
        }
        shown[index] = true;
        const Case& c = Cases()[index];
        e2e::TempDir temp;
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(temp.path(), c.before, &error)) << error;
        const e2e::RunResult run = e2e::RunProgram(example.args, temp.path());
        ASSERT_EQ(run.exitStatus, 0) << e2e::Describe(run);
        EXPECT_EQ(run.err, "");
        std::vector<std::string> lines = e2e::SplitLines(run.out);
        std::vector<std::string> wanted = c.output;
        std::sort(lines.begin(), lines.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(lines, wanted) << e2e::Describe(run);
        const Tree after = e2e::Snapshot(temp.path());
        EXPECT_EQ(e2e::TreeDifferences(c.after, after), "");
        for (const auto& claim : Claims(example.text)) {
            ++claims;
            const std::string& from = claim.first;
            const std::string& to = claim.second;
            const bool renamed = c.before.count(from) == 1 && after.count(from) == 0 &&
                                 after.count(to) == 1 && after.at(to) == c.before.at(from);
            EXPECT_TRUE(renamed) << "the text says " << from << " -> " << to;
            EXPECT_NE(std::find(lines.begin(), lines.end(), R(from, to)), lines.end())
                << "the text says " << from << " -> " << to;
        }
    }
    EXPECT_GT(claims, 0) << "no \"OLD -> NEW\" or \"(OLD becomes NEW)\" read";
    for (size_t i = 0; i < Cases().size(); ++i) {
        if ((Cases()[i].documents & document) != 0 && !shown[i]) {
            ADD_FAILURE() << DocumentPath(document) << " no longer shows the example with "
                          << "arguments " << Joined(Cases()[i].args);
        }
    }
}

TEST(DocumentExamples, ReadmeExamplesDoWhatTheirCommentsSay) {
    CheckDocument(kReadme);
}

TEST(DocumentExamples, ManualPageExamplesDoWhatTheirParagraphsSay) {
    CheckDocument(kManual);
}

TEST(DocumentExamples, WindowsZipReadmeExamplesDoWhatTheirCommentsSay) {
    CheckDocument(kZipReadme);
}

// The output piped into head, as README.md and the manual page describe it: a reader that reads
// only once every rename is made. 500 lines (18 KB) fit into the pipe's buffer, so the run renames
// all and ends with status 0 while head shows one line. The reader waits for the last .txt to go;
// a run that waited for the reader instead would time out. (That head ends a run whose lines do
// not fit, with status 1, is WalkOutput.PipedIntoHead.) POSIX pipes only.
TEST(PipeIntoHead, ASlowReaderSeesOneLineWhileEveryEntryIsRenamed) {
    if (e2e::TargetPlatform() == e2e::Platform::kWindows) {
        GTEST_SKIP() << "a shell pipe into head is set up for the native build";
    }
    e2e::TempDir temp;
    Tree tree;
    for (int i = 0; i < 500; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "track-%03d.txt", i);
        tree[name] = File();
    }
    std::string error;
    ASSERT_TRUE(e2e::BuildTree(temp.path(), tree, &error)) << error;
    std::vector<std::string> command = {"bash", "-c", R"sh(
        "$@" | { while [ -n "$(find . -maxdepth 1 -name '*.txt' -print -quit)" ]; do
                     sleep 0.01
                 done
                 head -n 1; }
        echo "status ${PIPESTATUS[0]}" >&2)sh",
                                        "bash"};
    for (const std::string& word : e2e::ProgramCommand()) {
        command.push_back(word);
    }
    command.push_back("(.*)\\.txt");
    command.push_back("\\1.bak");
    const e2e::RunResult run = e2e::RunCommand(command, temp.path(), 120);
    ASSERT_FALSE(run.timedOut) << e2e::Describe(run);
    EXPECT_EQ(run.err, "status 0\n");
    EXPECT_EQ(e2e::SplitLines(run.out).size(), 1u) << e2e::Describe(run);
    const Tree after = e2e::Snapshot(temp.path());
    int renamed = 0;
    for (const auto& entry : after) {
        renamed += entry.first.size() > 4 && entry.first.substr(entry.first.size() - 4) == ".bak";
    }
    EXPECT_EQ(renamed, 500);
    EXPECT_EQ(after.size(), 500u);
}

}  // namespace
