// What a deliverable does to the host's threads under Windows: nothing. It carries no start-up code
// or thread callbacks of the toolchain's, so loading it, starting and ending threads while it is
// loaded, calling it on them and unloading it leave every thread's x87 control word and SSE control
// register as they were.
#include "support.h"
#include "windows_thread.h"

using namespace testing_support;

namespace {

struct Controls {
    unsigned short x87 = 0;
    unsigned mxcsr = 0;
    bool operator==(const Controls &) const = default;
};

Controls controls()
{
    Controls c;
    c.x87 = x87ControlWord();
    asm volatile("stmxcsr %0" : "=m"(c.mxcsr));
    c.mxcsr &= ~0x3Fu; // the exception flags record what the arithmetic met; the rest is control
    return c;
}

std::ostream &operator<<(std::ostream &os, const Controls &c)
{
    return os << std::hex << "x87 " << c.x87 << ", mxcsr " << c.mxcsr << std::dec;
}

Controls newThreadControls()
{
    Controls c;
    runOnNewThread([&] { c = controls(); });
    return c;
}

TEST(Windows, LoadingAFileAndRunningItOnNewThreadsLeavesTheControlWordsAlone)
{
    const Controls fresh = newThreadControls();
    for (const Deliverable &d : deliverables()) {
        const std::string &name = d.file;
        // The loading thread once at each precision setting, so that a reset to either would show.
        for (unsigned pc : {3u, 2u}) {
            SCOPED_TRACE(name + ", loading thread at precision control " + std::to_string(pc));
            X87Precision p(pc);
            const Controls before = controls();
            {
                engine::MexFile file(mexFile(name));
                EXPECT_EQ(controls(), before);
                EXPECT_EQ(newThreadControls(), fresh);

                // A thread that starts, calls the block and ends while the file is loaded.
                Controls atStart, afterCalls;
                bool raised = true;
                runOnNewThread([&] {
                    atStart = controls();
                    engine::HostStructure host{d.name.c_str(), 2};
                    raised = engine::sizesRequest(file.entry(), host).raised;
                    host.allocateVectors();
                    for (double flag : {101.0, 102.0, 104.0, 106.0}) engine::fastCall(file.entry(), &host.S, flag);
                    afterCalls = controls();
                });
                EXPECT_FALSE(raised);
                EXPECT_EQ(atStart, fresh);
                EXPECT_EQ(afterCalls, fresh);
                EXPECT_EQ(controls(), before);
            }
            EXPECT_EQ(controls(), before);
        }
    }
}

} // namespace
