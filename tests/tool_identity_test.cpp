// A sweep's identity names every file its runs loaded: the tool, the stand-in libmx and libmex it
// ran with, and the two blocks, each by the whole SHA-256 of its bytes. A part made with any one of
// them changed is another sweep's, to join and to resume.
#include "tool_support.h"

namespace {

using namespace tool_test;
namespace fs = std::filesystem;

// The SHA-256 of a file's bytes as sha256sum gives it.
std::string sha256sum(const std::string &path)
{
    const ToolRun r = runCommand("sha256sum '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output.substr(0, 64);
}

// One changed file: the tool run from a folder of its own with its libmx and libmex beside it (where
// it finds them), or the blocks' folder copied, one byte added to the file `changed`.
struct Changed {
    const char *what;
    const char *changed; // the file's name
    bool host;           // a library of the tool's folder, else a block
    const char *line;    // the line of the file's identity that names it
};

const Changed kChanged[] = {
    {"libmx", "libmx.so", true, "build"},
    {"libmex", "libmex.so", true, "build"},
    {"wheelset", "wheelset.mexa64", false, "blocks"},
    {"decoupling", "decoupling.mexa64", false, "blocks"},
};

// The folder made for `c`; the tool's command line that runs with it.
std::string made(const Changed &c)
{
    const fs::path built = fs::path(TRACKING_TOOL).parent_path();
    const fs::path folder = fs::path("tool_test_changed") / c.what;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::string> files = c.host ? std::vector<std::string>{"tracking", "libmx.so", "libmex.so"}
                                                  : std::vector<std::string>{"wheelset.mexa64", "decoupling.mexa64"};
    for (const std::string &f : files) fs::copy_file(built / f, folder / f);
    std::ofstream(folder / c.changed, std::ios::app) << '\n';
    return c.host ? (folder / "tracking").string() + " --blocks ." : std::string(TRACKING_TOOL) + " --blocks " + folder.string();
}

// Each file the identity names, by its digest: sha256sum's of the very file loaded.
TEST(TrackingTool, TheIdentityIsTheWholeSHA256OfEachFileLoaded)
{
    const std::string whole = wholeSweep(kGrid);
    const fs::path built = fs::path(TRACKING_TOOL).parent_path();
    const std::string named[][2] = {
        {"# build: SHA-256 of the tool ", TRACKING_TOOL},
        {"libmx.so ", (built / "libmx.so").string()},
        {"libmex.so ", (built / "libmex.so").string()},
        {"# blocks: SHA-256 of wheelset.mexa64 ", "wheelset.mexa64"},
        {"decoupling.mexa64 ", "decoupling.mexa64"},
    };
    for (const auto &[label, path] : named) {
        SCOPED_TRACE(path);
        const std::string digest = sha256sum(path);
        ASSERT_EQ(digest.size(), 64u);
        const std::size_t at = whole.find(label + digest);
        ASSERT_NE(at, std::string::npos) << label << digest << " in\n" << whole;
        EXPECT_NE(std::string(",\n").find(whole[at + label.size() + 64]), std::string::npos) << "the digest ends there";
    }
    // The changed file's own digest, where the tool found it.
    for (const Changed &c : kChanged) {
        SCOPED_TRACE(c.what);
        const std::string command = made(c);
        std::remove("tool_test_changed.csv");
        ASSERT_EQ(runCommand(command + " --csv tool_test_changed.csv " + kGrid).status, 0);
        const std::string digest = sha256sum((fs::path("tool_test_changed") / c.what / c.changed).string());
        EXPECT_NE(fileText("tool_test_changed.csv").find(std::string(c.changed) + " " + digest), std::string::npos)
            << fileText("tool_test_changed.csv");
    }
}

// A part made with a changed libmx, libmex or block is refused by join, and as kept work it is moved
// aside and the part run afresh; each message names the line and the file.
TEST(TrackingTool, APartMadeWithAnyLoadedFileChangedIsAnotherSweeps)
{
    const std::string part1 = "tool_test_p1.csv", part2 = "tool_test_p2.csv", theirs = "tool_test_changed.csv";
    for (const std::string &p : {part1, part2}) std::remove(p.c_str());
    ASSERT_EQ(runCommand(std::string(TRACKING_TOOL) + " --blocks . --csv " + part1 + " " + kGrid + " --part 1/2").status, 0);
    ASSERT_EQ(runCommand(std::string(TRACKING_TOOL) + " --blocks . --csv " + part2 + " " + kGrid + " --part 2/2").status, 0);
    const std::string ours = fileText(part2);
    const std::string partial = kCsv + ".partial", aside = partial + ".aside-1";
    for (const Changed &c : kChanged) {
        SCOPED_TRACE(c.what);
        std::remove(theirs.c_str());
        ASSERT_EQ(runCommand(made(c) + " --csv " + theirs + " " + kGrid + " --part 2/2").status, 0);
        const std::string says = std::string("(its ") + c.line + " line has \"" + c.changed + " ";

        const ToolRun join = runTool("join " + part1 + " " + theirs);
        EXPECT_EQ(join.status, 1) << join.output;
        EXPECT_NE(join.output.find(theirs + " is from another sweep than " + part1 + " " + says), std::string::npos) << join.output;
        EXPECT_FALSE(present(kCsv));

        // Their part, stopped before its end line, as this part's kept work.
        const std::string text = fileText(theirs);
        const std::string kept = text.substr(0, text.rfind("# complete"));
        std::remove(aside.c_str());
        std::ofstream(partial) << kept;
        const ToolRun resumed = runToolAgain(kGrid + " --part 2/2");
        EXPECT_EQ(resumed.status, 0) << resumed.output;
        EXPECT_NE(resumed.output.find(says), std::string::npos) << resumed.output;
        EXPECT_NE(resumed.output.find("kept it as " + aside + ", and started afresh"), std::string::npos) << resumed.output;
        EXPECT_EQ(fileText(aside), kept);
        EXPECT_EQ(csvText(), ours);
    }
    std::remove(aside.c_str());
    fs::remove_all("tool_test_changed");
}

} // namespace
