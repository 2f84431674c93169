// e2e_output_test.cpp -- no rename without its report line: rxmove run on 3,000 files with its
// standard output closed, on /dev/full, and read by a reader that leaves early. POSIX only;
// uses tests/support/e2e_harness.h (the output modes) and e2e_sandbox.h.
#include <set>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "e2e_sandbox.h"

namespace {

using e2e::File;
using e2e::Printable;
using e2e::Tree;

const int kFiles = 3000;

class WalkOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (e2e::TargetPlatform() == e2e::Platform::kWindows) {
            GTEST_SKIP() << "the output modes are set up for the native build";
        }
        ASSERT_TRUE(box.ok());
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = "p" + std::to_string(i);
            before[name + ".txt"] = File("contents of " + name);
        }
        std::string error;
        ASSERT_TRUE(e2e::BuildTree(box.start(), before, &error)) << error;
    }

    // The old names of the files that are renamed now; every file must be under exactly one of
    // its two names.
    std::set<std::string> Renamed() {
        const Tree now = e2e::Snapshot(box.start());
        std::set<std::string> renamed;
        for (const auto& [name, node] : before) {
            const std::string bak = name.substr(0, name.size() - 4) + ".bak";
            const bool old = now.count(name) != 0;
            const bool moved = now.count(bak) != 0;
            EXPECT_TRUE(old != moved) << Printable(name) << (old ? " under both names" : " lost");
            if (moved) {
                renamed.insert(name);
            }
        }
        EXPECT_EQ(now.size(), before.size());
        return renamed;
    }

    // Every file back under its old name, for the next case.
    void Restore() {
        const e2e::RunResult back = e2e::RunProgram({"(.*)\\.bak", "\\1.txt"}, box.start(), 120);
        ASSERT_EQ(back.exitStatus, 0);
        ASSERT_EQ(e2e::TreeDifferences(before, e2e::Snapshot(box.start())), "");
    }

    e2e::Sandbox box;
    Tree before;
};

const std::vector<std::string> kRename = {"(.*)\\.txt", "\\1.bak"};

// Nothing can be written, so nothing is renamed, and the status says the run did not finish.
TEST_F(WalkOutput, ClosedOrFullOutputRenamesNothing) {
    struct Case {
        const char* what;
        e2e::RunOptions::Output output;
    };
    for (const Case& c :
         {Case{"standard output closed", e2e::RunOptions::Output::kClosed},
          Case{"standard output on /dev/full", e2e::RunOptions::Output::kDevFull}}) {
        SCOPED_TRACE(c.what);
        e2e::RunOptions options;
        options.output = c.output;
        const e2e::RunResult run = e2e::RunProgram(kRename, box.start(), 120, options);
        ASSERT_TRUE(run.started && !run.timedOut) << e2e::Describe(run);
        EXPECT_EQ(run.signal, 0) << e2e::Describe(run);
        EXPECT_EQ(run.exitStatus, 1) << e2e::Describe(run);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Renamed().size(), 0u) << "renamed without a report line written";
        Restore();
    }
}

// The reader takes K lines and goes; the harness stops the program meanwhile and reads what is
// still in the pipe, so that the output read is all the program wrote. Every renamed file has
// its line there, the walk stopped at the first write that failed, and SIGPIPE did not end it.
TEST_F(WalkOutput, ReaderThatLeavesEarlyStopsTheWalk) {
    for (size_t lines : {1u, 100u}) {
        SCOPED_TRACE("a reader of " + std::to_string(lines) + " lines");
        e2e::RunOptions options;
        options.closeOutputAfterLines = lines;
        const e2e::RunResult run = e2e::RunProgram(kRename, box.start(), 120, options);
        ASSERT_TRUE(run.started && !run.timedOut) << e2e::Describe(run).substr(0, 2000);
        EXPECT_EQ(run.signal, 0) << "13 is SIGPIPE";
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.err, "");
        e2e::Output output;
        std::string problem;
        ASSERT_TRUE(e2e::ParseOutput(run.out, &output, &problem)) << problem;
        std::set<std::string> reported;
        for (const e2e::Report& report : output.reports) {
            reported.insert(report.oldName);
        }
        const std::set<std::string> renamed = Renamed();
        std::vector<std::string> unreported;
        for (const std::string& name : renamed) {
            if (reported.count(name) == 0) {
                unreported.push_back(name);
            }
        }
        EXPECT_TRUE(unreported.empty())
            << unreported.size() << " files renamed without their report line, the first "
            << unreported.front() << "; " << reported.size() << " lines were read";
        // The line written last may have been read before its rename came; nothing else may
        // be reported and not renamed, as no rename here fails.
        EXPECT_LE(reported.size(), renamed.size() + 1);
        EXPECT_LT(renamed.size(), static_cast<size_t>(kFiles)) << "the walk did not stop";
        Restore();
    }
}

// The same through a shell pipe into head -n 1: the program is not killed by the broken pipe but
// stops with its own status 1 (bash answers a signal as 128 + its number), since it renames
// nothing without a report line; the walk stopped long before its end (the pipe holds far less
// than 3,000 lines), and no file is lost or left under two names (Renamed checks each).
TEST_F(WalkOutput, PipedIntoHead) {
    std::vector<std::string> command = {
        "bash", "-c", "\"$@\" | head -n 1 >/dev/null; exit \"${PIPESTATUS[0]}\"", "bash"};
    const std::vector<std::string> program = e2e::ProgramCommand();
    command.insert(command.end(), program.begin(), program.end());
    command.insert(command.end(), kRename.begin(), kRename.end());
    const e2e::RunResult run = e2e::RunCommand(command, box.start(), 120);
    ASSERT_TRUE(run.started && !run.timedOut) << e2e::Describe(run);
    EXPECT_EQ(run.exitStatus, 1) << "141 is 128 + SIGPIPE\n" << e2e::Describe(run);
    EXPECT_EQ(run.err, "");
    EXPECT_LT(Renamed().size(), static_cast<size_t>(kFiles)) << "the walk did not stop";
}

}  // namespace
