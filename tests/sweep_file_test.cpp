// A sweep's file as the tool writes and reads it back: every byte of a kept or joined row is
// checked, a table is named by its contents, a finished file of another sweep is kept, and each
// rename is made durable by a sync of its folder.
#include "tool_support.h"

#include "identity.h"
#include "sweep_file.h"

#include <tuple>

namespace {

using tool_test::canTrace;
using tool_test::fileText;
using tool_test::present;
using tool_test::ToolRun;

// The tool with the test's blocks, its standard output and error together. The test's own --csv
// comes after the shared helper's, and the last one given is the one taken.
ToolRun runTool(const std::string &args, const std::string &prefix = "") { return tool_test::runToolAgain(args, prefix); }

void writeFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// The files in the working folder whose names start with `prefix`, gone (the test's program is
// there too: a prefix names the test's files only).
void removeAll(const std::string &prefix)
{
    for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(".")) {
        if (e.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(e.path());
    }
}

// A file's header (up to and with its column names) and its rows, each with its newline.
std::vector<std::string> headAndRows(const std::string &text, std::string *head)
{
    std::size_t at = 0;
    while (text[at] == '#') at = text.find('\n', at) + 1;
    at = text.find('\n', at) + 1;
    if (head) *head = text.substr(0, at);
    std::vector<std::string> rows;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos && text[at] != '#'; at = end + 1) {
        rows.push_back(text.substr(at, end + 1 - at));
    }
    return rows;
}

// The row with the first digit of its field `field` (from 0) that is not a 9 raised by one: the
// field still reads as a number, another one.
std::string digitChanged(const std::string &row, std::size_t field)
{
    std::size_t from = 0;
    for (std::size_t i = 0; i < field; ++i) from = row.find(',', from) + 1;
    const std::size_t to = row.find_first_of(",\n", from);
    for (std::size_t i = from; i < to; ++i) {
        if (row[i] >= '0' && row[i] <= '8') {
            std::string changed = row;
            ++changed[i];
            return changed;
        }
    }
    ADD_FAILURE() << "no digit to change in field " << field << " of " << row;
    return row;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Starts at speed 0 are singular (a failure time), the others track: every figure has digits.
const std::string kStarts = "sweep --theta-count 2 --speed-count 5 --threads 2";

// The library's own file: every row read back to its point; a byte changed anywhere in a row
// refuses that row and keeps those before it; a row cut part-way (a stop) is no row, and the
// rows before it stay whole.
TEST(SweepFile, EveryChangedByteOfARowIsRefusedAndACutRowLeavesTheRowsBeforeIt)
{
    sweep::Grid grid;
    grid.axes[0].count = 2;
    grid.axes[1].count = 3;
    const tracking::Scenario base;
    const sweep::Layout layout = sweep::layout(grid, base);
    std::vector<sweep::Point> points;
    for (std::size_t i = 0; i < sweep::size(grid); ++i) {
        // Each figure its own value, NaN among them.
        sweep::Point p{{0, 0}, {}};
        p.figures.verdict = static_cast<sweep::Verdict>(i % 4);
        for (std::size_t c = 0; c < std::size(sweep::kFigureColumns); ++c) {
            p.figures.*sweep::kFigureColumns[c].figure = (i + c) % 5 == 1 ? NAN : 1.0 / (i + 3) + 1e-7 * c;
        }
        sweep::point(grid, i, &p.at[0], &p.at[1]);
        points.push_back(p);
    }
    std::string rows;
    for (std::size_t i = 0; i < points.size(); ++i) rows += sweep::rowText(layout, i, points[i]);
    const std::string head = sweep::header(layout, 1, 1), text = head + rows + sweep::endLine(points.size());
    const sweep::Contents whole = sweep::read(text);
    ASSERT_EQ(whole.error, "");
    ASSERT_TRUE(whole.complete);
    ASSERT_EQ(whole.points.size(), points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(whole.points[i].figures.verdict, points[i].figures.verdict);
        for (const sweep::FigureColumn &c : sweep::kFigureColumns) {
            EXPECT_EQ(testing_support::bits(whole.points[i].figures.*c.figure), testing_support::bits(points[i].figures.*c.figure))
                << c.name;
        }
    }
    // A header whose grid is not its part's, or not one this tool writes, is no sweep file.
    for (const auto &[from, to, why] : {std::tuple<const char *, const char *, const char *>{
                                            " in 3 points", " in 4 points", "its part line does not fit its grid line"},
                                        {" in 3 points", " in 3 pieces", "its grid line is not this tool's"},
                                        {"v0 from -5 to 5", "v0 from -5.0 to 5", "its grid line is not this tool's"}}) {
        EXPECT_EQ(sweep::read(replaced(text, from, to)).error, why) << to;
    }
    const std::vector<std::string> lines = headAndRows(text, nullptr);
    std::size_t at = head.size();
    for (std::size_t r = 0; r < lines.size(); ++r) {
        for (std::size_t b = 0; b < lines[r].size(); ++b) {
            for (char to : {'0', '7', 'e', ',', '-', '\n'}) {
                if (lines[r][b] == to) continue;
                std::string edited = text;
                edited[at + b] = to;
                const sweep::Contents c = sweep::read(edited);
                ASSERT_EQ(c.points.size(), r) << "row " << r << " byte " << b << " to " << to << ":\n" << edited;
                EXPECT_NE(c.refused.find("its row " + std::to_string(r + 1) + " "), std::string::npos) << c.refused;
                EXPECT_FALSE(c.complete);
            }
            const sweep::Contents cut = sweep::read(text.substr(0, at + b));
            ASSERT_EQ(cut.points.size(), r) << "cut in row " << r << " at byte " << b;
            EXPECT_EQ(cut.refused, "");
            EXPECT_EQ(cut.pointsEnd, at);
        }
        at += lines[r].size();
    }
}

// The parts of a sweep and the whole, run afresh; the parts' texts.
std::vector<std::string> partsOf(const std::string &args, int n, const std::string &prefix)
{
    std::vector<std::string> texts;
    for (int k = 1; k <= n; ++k) {
        const std::string csv = prefix + std::to_string(k) + ".csv";
        std::remove(csv.c_str());
        const ToolRun r = runTool("--csv " + csv + " " + args + " --part " + std::to_string(k) + "/" + std::to_string(n));
        EXPECT_EQ(r.status, 0) << r.output;
        texts.push_back(fileText(csv));
    }
    return texts;
}

// A part with one row edited as a user or a fault would (the class word, a digit of each figure,
// a digit of an axis, two rows swapped) is refused by join, which names the part and the row and
// writes nothing.
TEST(SweepFileTool, AJoinRefusesAnEditedRowNamingThePartAndTheRow)
{
    const std::string prefix = "sweep_file_test_part";
    const std::vector<std::string> texts = partsOf(kStarts, 3, prefix);
    std::string head;
    const std::vector<std::string> rows = headAndRows(texts[0], &head);
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_NE(rows[2].find(",singular,"), std::string::npos) << rows[2];
    const std::string out = "sweep_file_test_joined.csv";
    std::remove(out.c_str());
    const std::string join = "--csv " + out + " join " + prefix + "2.csv " + prefix + "1.csv " + prefix + "3.csv";
    const ToolRun good = runTool(join);
    ASSERT_EQ(good.status, 0) << good.output;
    std::remove(out.c_str());
    struct Edit {
        const char *what;
        std::vector<std::string> rows;
        std::string message;
    };
    const std::string fails = " fails its check (a byte of it is not as written)";
    const Edit edits[] = {
        {"the class word", {rows[0], rows[1], replaced(rows[2], ",singular,", ",tracks,")}, "its row 3" + fails},
        {"a digit of the failure time", {rows[0], rows[1], digitChanged(rows[2], 3)}, "its row 3" + fails},
        {"a digit of judged_error_m", {rows[0], digitChanged(rows[1], 4), rows[2]}, "its row 2" + fails},
        {"a digit of max_error_m", {digitChanged(rows[0], 5), rows[1], rows[2]}, "its row 1" + fails},
        {"a digit of theta0", {rows[0], digitChanged(rows[1], 0), rows[2]}, "its row 2 is not grid point 2's"},
        {"a digit of v0", {rows[0], rows[1], digitChanged(rows[2], 1)}, "its row 3 is not grid point 3's"},
        {"two rows swapped", {rows[1], rows[0], rows[2]}, "its row 1 is not grid point 1's"},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        std::string text = head;
        for (const std::string &row : e.rows) text += row;
        writeFile(prefix + "1.csv", text + "# complete: 3 points\n");
        const ToolRun r = runTool(join);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("tracking join: " + prefix + "1.csv, part 1/3: " + e.message + "; nothing was written"),
                  std::string::npos)
            << r.output;
        EXPECT_FALSE(present(out));
    }
    removeAll("sweep_file_test_");
}

// Kept rows with one edited (the same table of edits) are taken up to that row: the kept file is
// set aside as it was, the row and those after it are run again, and the result is the bytes of
// the sweep run whole.
TEST(SweepFileTool, AResumeRerunsAnEditedRowAndTheRowsAfterItAndKeepsTheFile)
{
    const std::string whole = "sweep_file_test_whole.csv", csv = "sweep_file_test.csv", partial = csv + ".partial";
    std::remove(whole.c_str());
    ASSERT_EQ(runTool("--csv " + whole + " " + kStarts).status, 0);
    const std::string expected = fileText(whole);
    std::string head;
    const std::vector<std::string> rows = headAndRows(expected, &head);
    ASSERT_EQ(rows.size(), 10u);
    ASSERT_NE(rows[2].find(",singular,"), std::string::npos) << rows[2];
    struct Edit {
        const char *what;
        std::size_t row;
        std::string edited;
        const char *why;
    };
    const char *fails = " fails its check (a byte of it is not as written)";
    const Edit edits[] = {
        {"the class word", 2, replaced(rows[2], ",singular,", ",stalled,"), fails},
        {"a digit of the failure time", 2, digitChanged(rows[2], 3), fails},
        {"a digit of judged_error_m", 4, digitChanged(rows[4], 4), fails},
        {"a digit of max_error_m", 0, digitChanged(rows[0], 5), fails},
        {"a digit of theta0", 5, digitChanged(rows[5], 0), " is not grid point 6's"},
        {"the row after it in its place", 3, rows[4], " is not grid point 4's"},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.what);
        removeAll(csv);
        std::string kept = head;
        for (std::size_t i = 0; i < 7; ++i) kept += i == e.row ? e.edited : rows[i];
        writeFile(partial, kept);
        const ToolRun r = runTool("--csv " + csv + " " + kStarts);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("sweep: " + partial + " held a row that is not this sweep's (its row " +
                                std::to_string(e.row + 1) + e.why + "): kept it as " + partial +
                                ".aside-1, and went on after the " + std::to_string(e.row) + " runs before that row\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(fileText(csv), expected);
        EXPECT_EQ(fileText(partial + ".aside-1"), kept);
        EXPECT_FALSE(present(partial));
    }
    // The rows before the refused one are taken, not run again: a first row of other figures, with
    // its check made as the tool makes it, is in the result.
    const sweep::Contents read = sweep::read(expected);
    ASSERT_EQ(read.points.size(), 10u);
    sweep::Point other = read.points[0];
    other.figures.minSpeed = 42;
    const std::string forged = sweep::rowText(read.layout, 0, other);
    removeAll(csv);
    writeFile(partial, head + forged + rows[1] + replaced(rows[2], ",singular,", ",stalled,"));
    const ToolRun r = runTool("--csv " + csv + " " + kStarts);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(fileText(csv), replaced(expected, rows[0], forged));
    removeAll("sweep_file_test_");
    removeAll("sweep_file_test.");
}

// Two tables under one name: the file records the table's SHA-256 beside the name as given, so
// that join refuses parts made from each and a resume does not go on from the other's rows.
TEST(SweepFileTool, AChangedTableUnderTheSameNameIsRefusedAtJoinAndAtResume)
{
    const std::string table = "sweep_file_test_table.csv";
    auto tableOf = [&](double scale) {
        std::ostringstream t;
        t << "t,X,Y\n";
        for (int i = 0; i <= 24; ++i) t << 0.5 * i << "," << 2.5 * 0.5 * i << "," << scale * std::sin(0.25 * i) << "\n";
        return t.str();
    };
    const std::string args = "--reference table --table " + table + " --end 10 --window 5 --x0 0,0,0,2.5,0 sweep --theta-count 2 "
                             "--speed-count 2 --speed-min 2 --speed-max 3 --threads 2";
    writeFile(table, tableOf(1.0));
    const std::string digest = sweep::fileSha256(table);
    const std::vector<std::string> first = partsOf(args, 2, "sweep_file_test_a");
    EXPECT_NE(first[0].find("(t = 0 to 12 s, SHA-256 " + digest + ")\n"), std::string::npos) << first[0];
    writeFile(table, tableOf(1.5));
    const std::string changed = sweep::fileSha256(table);
    const std::vector<std::string> second = partsOf(args, 2, "sweep_file_test_b");
    const ToolRun joined = runTool("--csv sweep_file_test_joined.csv join sweep_file_test_a1.csv sweep_file_test_b2.csv");
    EXPECT_EQ(joined.status, 1);
    EXPECT_NE(
        joined.output.find("sweep_file_test_b2.csv is from another sweep than sweep_file_test_a1.csv (its reference line has "
                           "\"SHA-256 " +
                           changed + ")\" where sweep_file_test_a1.csv has \"SHA-256 " + digest + ")\")"),
        std::string::npos)
        << joined.output;
    EXPECT_FALSE(present("sweep_file_test_joined.csv"));
    // The first table's part 1, stopped before its end line, under the second table.
    const std::string csv = "sweep_file_test_b1.csv";
    std::remove(csv.c_str());
    writeFile(csv + ".partial", first[0].substr(0, first[0].rfind("# complete")));
    const ToolRun resumed = runTool("--csv " + csv + " " + args + " --part 1/2");
    EXPECT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("held the work of another sweep or part (its reference line has \"SHA-256 " + digest +
                                  ")\" where this sweep has \"SHA-256 " + changed + ")\")"),
              std::string::npos)
        << resumed.output;
    EXPECT_EQ(fileText(csv), second[0]);
    removeAll("sweep_file_test_");
}

// A finished file at the target that is not this command's result (another option, another
// build) is kept aside under a name the message gives, as kept work is; this command's own is
// left as it is.
TEST(SweepFileTool, AFinishedFileOfAnotherSweepIsKeptAside)
{
    namespace fs = std::filesystem;
    const std::string csv = "sweep_file_test.csv", aside = csv + ".aside-1";
    const fs::path other = fs::path(TRACKING_TOOL).parent_path() / "sweep_file_test_other_build";
    fs::copy_file(TRACKING_TOOL, other, fs::copy_options::overwrite_existing);
    std::ofstream(other, std::ios::app) << '\n';
    removeAll(csv);
    ASSERT_EQ(runTool("--csv " + csv + " " + kStarts).status, 0);
    const std::string ours = fileText(csv);
    struct Case {
        const char *what;
        std::string make, message;
    };
    const Case cases[] = {
        {"other options", std::string(TRACKING_TOOL) + " --blocks . --csv " + csv + " " + kStarts + " --rtol 1e-9",
         "(its solver line has \"--rtol 1e-09\" where this sweep has \"--rtol 1e-10\")"},
        {"another build", other.string() + " --blocks . --csv " + csv + " " + kStarts, "(its build line has \"tool "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        removeAll(csv);
        ASSERT_EQ(std::system((c.make + " > /dev/null").c_str()), 0);
        const std::string theirs = fileText(csv);
        const ToolRun r = runTool("--csv " + csv + " " + kStarts);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("sweep: " + csv + " held a finished file that is not this sweep's " + c.message),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("): kept it as " + aside + "\n"), std::string::npos) << r.output;
        EXPECT_EQ(fileText(aside), theirs);
        EXPECT_EQ(fileText(csv), ours);
    }
    const ToolRun again = runTool("--csv " + csv + " " + kStarts);
    EXPECT_NE(again.output.find("complete already; nothing was run"), std::string::npos) << again.output;
    EXPECT_FALSE(present(csv + ".aside-2"));
    fs::remove(other);
    removeAll(csv);
}

// A file of an older format is refused by its format, at join and at resume: the format before the
// rows' check, and the one before the run's figures.
TEST(SweepFileTool, AFileOfAnOlderFormatIsRefusedByItsFormat)
{
    const std::string csv = "sweep_file_test.csv";
    removeAll(csv);
    ASSERT_EQ(runTool("--csv " + csv + " " + kStarts).status, 0);
    std::string head, old;
    const std::vector<std::string> rows = headAndRows(fileText(csv), &head);
    // As the earlier tool wrote it: no format in the first line, no check line, no check column.
    old = replaced(replaced(head, ", file format 3:", ":"), ",check\n", "\n");
    old.erase(old.find("# check:"), old.find('\n', old.find("# check:")) + 1 - old.find("# check:"));
    for (const std::string &row : rows) old += row.substr(0, row.rfind(',')) + "\n";
    writeFile("sweep_file_test_old.csv", old + "# complete: 10 points\n");
    // As format 2 wrote it: its number in the first line, its columns.
    std::string second = replaced(head, ", file format 3:", ", file format 2:");
    const std::size_t columns = second.find("class,failure_time_s,");
    ASSERT_NE(columns, std::string::npos) << second;
    second.replace(columns, second.find('\n', columns) - columns, "class,failure_time,min_speed,final_error,check");
    for (const std::string &row : rows) second += row + "\n";
    for (const auto &[text, number] : {std::pair{old, 1}, std::pair{second, 2}}) {
        SCOPED_TRACE(number);
        writeFile("sweep_file_test_old.csv", text + "# complete: 10 points\n");
        const std::string format = "it is a sweep file of format " + std::to_string(number) +
                                   ", an older tool's, and this tool reads format 3 only";
        const ToolRun join = runTool("--csv sweep_file_test_joined.csv join sweep_file_test_old.csv");
        EXPECT_EQ(join.status, 1);
        EXPECT_NE(join.output.find("sweep_file_test_old.csv is not a sweep part: " + format), std::string::npos) << join.output;
        std::remove(csv.c_str());
        writeFile(csv + ".partial", text);
        const ToolRun resumed = runTool("--csv " + csv + " " + kStarts);
        EXPECT_EQ(resumed.status, 0) << resumed.output;
        EXPECT_NE(resumed.output.find("held the work of another sweep or part (" + format + "): kept it as"), std::string::npos)
            << resumed.output;
        removeAll(csv);
    }
    removeAll("sweep_file_test_");
    removeAll("sweep_file_test.");
}

// After each rename into place the folder is synced, as the system calls show it: the rename, then
// an fsync of the folder; a failed folder sync is said, naming the folder, and ends with exit 1.
TEST(SweepFileTool, TheFolderIsSyncedAfterEveryRename)
{
    if (!canTrace()) GTEST_SKIP() << "strace cannot trace here";
    const std::string csv = "sweep_file_test.csv", folder = std::filesystem::current_path().string();
    removeAll(csv);
    ASSERT_EQ(runTool("--csv sweep_file_test_whole.csv " + kStarts).status, 0);
    struct Case {
        std::string args, says;
    };
    const Case cases[] = {
        {kStarts, "tracking sweep: cannot sync the folder . after renaming " + csv +
                    " into it: Input/output error; the 10 runs are in " + csv + ", but a crash now could undo its rename"},
        {"--end 2", "tracking: --csv: cannot sync the folder . after renaming " + csv + " into it: Input/output error"},
        {"join sweep_file_test_whole.csv", "tracking join: cannot sync the folder . after renaming " + csv +
                                               " into it: Input/output error"},
    };
    const std::string env = "env ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 ";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        removeAll(csv);
        const std::string trace = "sweep_file_test.trace";
        const ToolRun r = runTool("--csv " + csv + " " + c.args, env + "strace -f -y -o " + trace +
                                                                      " -e trace=fsync,rename,renameat,renameat2 ");
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::string> calls;
        std::istringstream in(fileText(trace));
        for (std::string line; std::getline(in, line);) calls.push_back(line.substr(line.find_first_not_of(' ', line.find(' '))));
        const auto rename = std::find_if(calls.begin(), calls.end(), [&](const std::string &call) {
            return call.rfind("rename", 0) == 0 && call.find(", \"" + csv + "\")") != std::string::npos;
        });
        ASSERT_NE(rename, calls.end()) << fileText(trace);
        EXPECT_TRUE(std::any_of(rename + 1, calls.end(), [&](const std::string &call) {
            return call.rfind("fsync(", 0) == 0 && call.find("<" + folder + ">) = 0") != std::string::npos;
        })) << "no sync of the folder after the rename:\n" << fileText(trace);
        std::remove(trace.c_str());

        // The folder's sync failing: said, exit 1.
        removeAll(csv);
        const ToolRun failed = runTool("--csv " + csv + " " + c.args, env + "strace -f -o /dev/null -P " + folder +
                                                                          " -e trace=fsync -e inject=fsync:error=EIO ");
        EXPECT_EQ(failed.status, 1) << failed.output;
        EXPECT_NE(failed.output.find(c.says), std::string::npos) << failed.output;
    }
    removeAll("sweep_file_test_");
    removeAll("sweep_file_test.");
}

} // namespace
