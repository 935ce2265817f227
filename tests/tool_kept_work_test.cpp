// What a run keeps and what it leaves: the earlier file at the target stays until a run's own is
// complete, kept work is gone on from only when it is its part's, and the .partial's lock is this
// run's alone.
#include "tool_support.h"

namespace {

using namespace tool_test;

// A sweep file's header (to its column names' line) and its rows, each with its newline.
struct Split {
    std::string header;
    std::vector<std::string> rows;
};

Split split(const std::string &text)
{
    Split s;
    const std::size_t rows = text.find('\n', text.find("\ntheta0,") + 1) + 1;
    s.header = text.substr(0, rows);
    for (std::size_t at = rows, end; (end = text.find('\n', at)) != std::string::npos && text[at] != '#'; at = end + 1) {
        s.rows.push_back(text.substr(at, end + 1 - at));
    }
    return s;
}

// The tool with its blocks from `blocks`, into the test's CSV, which holds the earlier file.
ToolRun runOverEarlier(const std::string &blocks, const std::string &args)
{
    std::remove((kCsv + ".partial").c_str());
    std::ofstream(kCsv) << kEarlier;
    return runCommand(std::string(TRACKING_TOOL) + " --blocks " + blocks + " --csv " + kCsv + " " + args);
}

// Names beside the CSV that a run writes aside (.tool_test.csv.XXXXXX).
std::vector<std::string> writtenAside()
{
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(".")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("." + kCsv + ".", 0) == 0) names.push_back(name);
    }
    return names;
}

// A run that fails before its first row (its blocks cannot be loaded, its table is refused) leaves
// the earlier file at the target as it was, and nothing aside: a single run and a sweep alike.
TEST(TrackingTool, ARunThatFailsBeforeItsFirstRowLeavesTheEarlierFile)
{
    std::filesystem::create_directory("tool_test_no_blocks");
    std::ofstream("tool_test_bad_table.csv") << "t,X,Y\n0,0,0\n1,1,1\n";
    const std::string table = "--reference table --table tool_test_bad_table.csv ";
    const std::string sweep = " sweep --theta-count 1 --speed-count 2 --speed-min 1 --threads 1";
    struct Row {
        const char *blocks;
        std::string args, message;
        int status;
    };
    const Row cases[] = {
        {"tool_test_no_blocks", "--end 1", "cannot load tool_test_no_blocks/wheelset.mexa64", 1},
        {"tool_test_no_blocks", sweep, "cannot load tool_test_no_blocks/wheelset.mexa64", 1},
        {".", table + "--end 1", "the quintic spline through it needs at least 6", 2},
        {".", table + sweep, "the quintic spline through it needs at least 6", 2},
    };
    for (const Row &row : cases) {
        SCOPED_TRACE(row.args);
        const ToolRun r = runOverEarlier(row.blocks, row.args);
        EXPECT_EQ(r.status, row.status) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
        EXPECT_EQ(csvText(), kEarlier);
        EXPECT_TRUE(writtenAside().empty()) << writtenAside().at(0);
    }
}

const std::string kTwelve = "sweep --theta-count 3 --speed-count 4 --speed-min 0.5 --threads 1";

// Kept work that holds more rows than its part, each row its grid point's (the part's points and
// the next part's first), is not this part's, whichever part it is: it is moved aside and the part
// is run afresh. The grid's 12 points are cut into parts of 4.
TEST(TrackingTool, KeptWorkOfMoreRowsThanItsPartIsNotTakenForAnyPart)
{
    const Split whole = split(wholeSweep(kTwelve));
    ASSERT_EQ(whole.rows.size(), 12u);
    const std::string partial = kCsv + ".partial", aside = partial + ".aside-1";
    for (std::size_t k : {1u, 2u}) {
        SCOPED_TRACE("part " + std::to_string(k) + "/3");
        const std::string args = kTwelve + " --part " + std::to_string(k) + "/3";
        const std::string part = wholeSweep(args);
        // The part's header and the rows of its points and the two after them.
        std::string kept = split(part).header;
        for (std::size_t i = 4 * (k - 1); i < 4 * (k - 1) + 6; ++i) kept += whole.rows[i];
        std::remove(kCsv.c_str());
        std::remove(aside.c_str());
        std::ofstream(partial) << kept;
        const ToolRun r = runToolAgain(args);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("(it holds 6 rows, its part 4): kept it as " + aside + ", and started afresh"), std::string::npos)
            << r.output;
        EXPECT_EQ(csvText(), part);
        EXPECT_EQ(fileText(aside), kept);
    }
    std::remove(aside.c_str());
}

// Kept work moved aside keeps every copy: a second file of another sweep goes to .aside-2 and the
// first stays as it was at .aside-1.
TEST(TrackingTool, KeptWorkMovedAsideTwiceKeepsBothCopies)
{
    const std::string partial = kCsv + ".partial";
    for (const char *n : {"1", "2", "3"}) std::remove((partial + ".aside-" + n).c_str());
    const std::string first = "t,theta\n0,1\n", second = "an unfinished file of another tool\n";
    for (const std::string &kept : {first, second}) {
        std::remove(kCsv.c_str());
        std::ofstream(partial) << kept;
        const ToolRun r = runToolAgain(kSmall);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    EXPECT_EQ(fileText(partial + ".aside-1"), first);
    EXPECT_EQ(fileText(partial + ".aside-2"), second);
    EXPECT_FALSE(present(partial + ".aside-3"));
    for (const char *n : {"1", "2"}) std::remove((partial + ".aside-" + n).c_str());
}

// The .partial's lock is exclusive: a process holding it shared or exclusive (flock(1)) keeps the
// tool from running, and the earlier file stays.
TEST(TrackingTool, TheLockIsRefusedToAHolderOfEitherKind)
{
    for (const char *kind : {"--shared", "--exclusive"}) {
        SCOPED_TRACE(kind);
        std::remove((kCsv + ".partial").c_str());
        std::ofstream(kCsv) << kEarlier;
        const ToolRun r = runToolAgain(kSmall, "flock " + std::string(kind) + " " + kCsv + ".partial ");
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("another run is writing " + kCsv + ".partial; nothing was run"), std::string::npos) << r.output;
        EXPECT_EQ(csvText(), kEarlier);
    }
}

// A run stopped between opening the .partial and locking it, while the file it opened is renamed
// away and kept work of this sweep put at the name, locks the file it opened: it sees that the
// name is another file's now, starts over on the file at the name, and goes on from its rows. The
// file renamed away is left as it was.
TEST(TrackingTool, ARunWhoseFileWasRenamedAwayBeforeItsLockStartsOver)
{
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    const std::string whole = wholeSweep(kSmall);
    const Split s = split(whole);
    ASSERT_EQ(s.rows.size(), 20u);
    const std::string partial = kCsv + ".partial", away = "tool_test_renamed_away.csv";
    std::remove(kCsv.c_str());
    std::remove(away.c_str());
    const std::string before = s.header + s.rows[0];
    std::ofstream(partial) << before;
    const std::string trace = "tool_test.trace";
    std::remove(trace.c_str());
    const pid_t tracer = start(holdAtPartialOpen(trace) + toolCommand(kSmall), "tool_test_held.log");
    const pid_t held = stoppedUnderStrace(trace);
    ASSERT_GT(held, 0);
    std::filesystem::rename(partial, away);
    const std::string kept = s.header + s.rows[0] + s.rows[1] + s.rows[2];
    std::ofstream(partial) << kept;
    kill(held, SIGCONT);
    const int status = exitOf(tracer);
    const std::string said = fileText("tool_test_held.log");
    EXPECT_EQ(status, 0) << said;
    EXPECT_NE(said.find("went on after the 3 runs kept"), std::string::npos) << said;
    EXPECT_EQ(csvText(), whole);
    EXPECT_EQ(fileText(away), before);
    EXPECT_FALSE(present(partial));
    std::remove(away.c_str());
}

} // namespace
