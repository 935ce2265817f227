// One block file loaded by several threads of one process, as the sweep's workers load it: each
// MexFile is a reference of its own to the one loaded file, which stays usable until the last of
// them is closed, whichever thread closes it.
//
// The threads are handed from one step to the next through relaxed atomics, which order the loader
// calls in time but carry no happens-before that ThreadSanitizer could see. So the schedule that a
// sweep meets by chance (the first thread to open the file is not the last to close it) happens
// here every time, and the thread sanitizer's run sees the loader free in one thread's dlclose the
// records that another thread's dlopen allocated. The loader guards those records with its own
// lock, which ThreadSanitizer does not see; tests/tsan.supp says why that report is suppressed, and
// this test fails the linux-x64-tsan preset without it.
#include "support.h"

#include <atomic>
#include <thread>

using namespace testing_support;

namespace {

std::atomic<int> step{0};

void waitFor(int s)
{
    while (step.load(std::memory_order_relaxed) != s) std::this_thread::yield();
}

void go(int s) { step.store(s, std::memory_order_relaxed); }

// A command-line sizes request: the file's code still runs and answers.
bool answers(mexFunctionPtr fn)
{
    CommandLine cl;
    engine::Array result;
    return !request(fn, 1, cl.args(), &result).raised && result && mxGetM(result.get()) == static_cast<mwSize>(kRows);
}

TEST(Loader, AFileOpenedInTwoThreadsLivesUntilTheLastCloseWhicheverThreadMakesIt)
{
    for (const Deliverable &d : deliverables()) {
        SCOPED_TRACE(d.file);
        step = 0;
        mexFunctionPtr firstEntry = nullptr, secondEntry = nullptr;
        bool secondAnswersAlone = false;
        // The first thread makes no call into the file: a call's count in libmx is atomic, and the
        // second thread's call would take from it the order that the loader's lock gives.
        std::thread first([&] {
            auto *file = new engine::MexFile(mexFile(d.file)); // the first open loads the file
            firstEntry = file->entry();
            go(1);
            waitFor(2);
            delete file; // not the last reference
            go(3);
        });
        std::thread second([&] {
            waitFor(1);
            auto *file = new engine::MexFile(mexFile(d.file));
            secondEntry = file->entry();
            go(2);
            waitFor(3);
            secondAnswersAlone = answers(secondEntry);
            delete file; // the last reference: the file is unloaded here
        });
        first.join();
        second.join();
        EXPECT_EQ(secondEntry, firstEntry) << "a second open loaded the file again";
        EXPECT_TRUE(secondAnswersAlone) << "the file went with the first thread's close";
    }
}

} // namespace
