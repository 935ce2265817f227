// The fast path allocates nothing: no mxCalloc and no heap allocation on either side of mexFunction
// during flags 101 to 112. The heap is counted by interposing malloc, calloc and realloc in this
// process (glibc's own entry points do the work).
#include "support.h"

#include <atomic>
#include <memory>

extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<unsigned long> heapCalls{0};
void count()
{
    if (counting.load(std::memory_order_relaxed)) heapCalls.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void *malloc(std::size_t n)
{
    count();
    return __libc_malloc(n);
}

extern "C" void *calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}

extern "C" void *realloc(void *p, std::size_t n)
{
    count();
    return __libc_realloc(p, n);
}

namespace {

using testing_support::mexFile;

struct Counted {
    unsigned long heap, callocs;
};

template <typename F> Counted countDuring(F &&f)
{
    unsigned long callocs = mxHostCallocCount();
    heapCalls = 0;
    counting = true;
    f();
    counting = false;
    return {heapCalls.load(), mxHostCallocCount() - callocs};
}

TEST(FastPath, AllocatesNothingForFlags101To112)
{
    std::vector<std::unique_ptr<engine::Block>> blocks;
    for (const auto &listed : testing_support::listedBlocks()) {
        blocks.push_back(std::make_unique<engine::Block>(mexFile(listed.name), listed.sfunction.c_str(),
                                                         testing_support::blockCase(listed.name).params()));
        ASSERT_EQ(blocks.back()->initialize(), "") << listed.name;
    }

    Counted fast = countDuring([&] {
        for (auto &b : blocks) {
            for (int round = 0; round < 100; ++round) {
                for (int flag = 101; flag <= 112; ++flag) b->flag(flag);
            }
        }
    });
    EXPECT_EQ(fast.heap, 0u);
    EXPECT_EQ(fast.callocs, 0u);

    // The counters see allocation where there is some: a sizes request makes a sizes vector.
    Counted sizes = countDuring([&] { engine::sizesRequest(blocks.front()->entry(), blocks.front()->host()); });
    EXPECT_GT(sizes.heap, 0u);
    EXPECT_EQ(sizes.callocs, 0u); // a handed-over structure needs no temporary one
}

} // namespace
