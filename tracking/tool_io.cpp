#include "tool_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

namespace {

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string reason() { return std::strerror(errno); }

// Files `.NAME.XXXXXX` beside `path` that no process holds locked: left by a run that was killed
// while writing aside. A run writing one holds its lock from the moment it made it.
void removeLeftAside(const std::string &path)
{
    namespace fs = std::filesystem;
    const std::string folder = folderOf(path), prefix = "." + path.substr(folder.size()) + ".";
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string left = folder + name;
        const int fd = ::open(left.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat held, there;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(left.c_str(), &there) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino && S_ISREG(held.st_mode)) {
            if (::unlink(left.c_str()) == 0) std::fprintf(stderr, "removed %s, left by a run that was killed\n", left.c_str());
        }
        ::close(fd);
    }
}

} // namespace

std::string cannotCreate(const std::string &path)
{
    const int error = errno;
    const std::string folder = folderOf(path).empty() ? "." : folderOf(path);
    struct stat s;
    if (error == ENOENT && ::stat(folder.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
        return "cannot make " + path + ": the file system of " + folder + " makes no new files there (it answers \"" +
               std::strerror(error) + "\")";
    }
    return "cannot make " + path + ": " + std::strerror(error);
}

std::string defaultBlocksFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "dist/linux-x64";
    const std::filesystem::path dir = self.parent_path();
    if (std::filesystem::exists(dir / "wheelset.mexa64")) return dir.string();
    return (dir.parent_path() / "linux-x64").string();
}

bool readFile(const std::string &path, std::string *text)
{
    text->clear();
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[65536];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f)) text->append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool exists(const std::string &path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    struct stat s;
    if (toStdout()) {
        stream_ = stdout;
        return;
    }
    if (::stat(path_.c_str(), &s) == 0 && !S_ISREG(s.st_mode)) {
        stream_ = std::fopen(path_.c_str(), "w");
        if (!stream_) error_ = "cannot write " + path_ + ": " + reason();
        return;
    }
    const std::size_t slash = path_.rfind('/');
    aside_ = folderOf(path_) + "." + path_.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    removeLeftAside(path_);
    const int fd = ::mkstemp(aside_.data());
    if (fd < 0) {
        error_ = cannotCreate(aside_);
        aside_.clear();
        return;
    }
    // Held until the file is renamed or removed: what tells this file from one a killed run left.
    ::flock(fd, LOCK_EX | LOCK_NB);
    held_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // mkstemp's 0600 would make the result private; a file of the tool's gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    stream_ = ::fdopen(fd, "w");
    if (!stream_) {
        error_ = "cannot write " + aside_ + ": " + reason();
        ::close(fd);
    }
}

OutputFile::~OutputFile()
{
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    if (!aside_.empty()) ::unlink(aside_.c_str());
    if (held_ >= 0) ::close(held_);
}

bool OutputFile::commit()
{
    if (!stream_) return false;
    if (toStdout()) {
        if (std::fflush(stdout) != 0) error_ = "cannot write to standard output: " + reason();
        return error_.empty();
    }
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_) && (aside_.empty() || ::fsync(fileno(stream_)) == 0);
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!written || !closed) {
        error_ = "cannot write " + path_ + ": " + reason();
        return false;
    }
    if (!aside_.empty()) {
        if (::rename(aside_.c_str(), path_.c_str()) != 0) {
            error_ = "cannot move " + aside_ + " to " + path_ + ": " + reason();
            return false;
        }
        aside_.clear();
        ::close(held_);
        held_ = -1;
    }
    return true;
}

namespace {

std::atomic<int> caught{0};
std::atomic<int> lastSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may touch only lock-free atomics");

extern "C" void onInterrupt(int signal)
{
    lastSignal.store(signal);
    if (caught.fetch_add(1) + 1 >= 2) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
}

} // namespace

void catchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const std::atomic<int> &interrupts() { return caught; }
int interruptSignal() { return lastSignal.load(); }

const char *signalName(int signal)
{
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
    }
}

Progress::Progress(const char *what, double already)
    : what_(what), already_(already), terminal_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

void Progress::show(double done, double total, const char *unit)
{
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double rate = elapsed > 0 ? (done - already_) / elapsed : 0;
    char left[32] = "?";
    if (rate > 0) std::snprintf(left, sizeof left, "%.0f s", (total - done) / rate);
    std::fprintf(stderr, "\r\033[K%s: %.6g of %.6g %s, %.3g %s/s, %s left", what_, done, total, unit, rate, unit, left);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear()
{
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
}

} // namespace tool
