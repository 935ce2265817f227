// A thread of the operating system's own, started with CreateThread: it starts with the control
// words that Windows gives a new thread, where a library's thread (winpthreads') might set its own.
#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <stdexcept>

namespace testing_support {

inline DWORD WINAPI runWork(void *work)
{
    (*static_cast<const std::function<void()> *>(work))();
    return 0;
}

// Runs work on a new thread and waits for it to end.
inline void runOnNewThread(const std::function<void()> &work)
{
    HANDLE thread = CreateThread(nullptr, 0, runWork, const_cast<std::function<void()> *>(&work), 0, nullptr);
    if (!thread) throw std::runtime_error("CreateThread failed");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

} // namespace testing_support
