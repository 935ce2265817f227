/*
 * Output is built under a temporary or .partial name beside its target and renamed over it at
 * commit, so a reader of the target finds the old file or the finished new one; standard output
 * and other targets opened in place are written directly. PartialFile holds the descriptor, its
 * lock and an optional stdio stream, and OutputFile wraps it to turn its failures into messages. A
 * file is opened first, then written, then committed, and closing a created file without a commit
 * removes it. Failures travel in errno, which is why it is saved around cleanup calls. The
 * remaining code counts interrupts and draws a progress line on a terminal.
 */
#include "tool_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tool {

namespace {

// The slash is kept, so folder + name is a path again: "out/a.csv" gives "out/". A bare name gives
// "", which callers that open the folder replace by ".".
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string reason() { return std::strerror(errno); }

// Partials `.NAME.XXXXXX` beside `path` that no process holds locked: left by a run that was
// killed while writing. A run writing one holds its lock from the moment it made it.
void removeLeftPartials(const std::string &path)
{
    namespace fs = std::filesystem;
    // For "out/a.csv" the prefix is ".a.csv.", so a candidate has exactly 7 + 6 = 13 characters.
    const std::string folder = folderOf(path), prefix = "." + path.substr(folder.size()) + ".";
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string left = folder + name;
        // O_NOFOLLOW makes a symbolic link of that name fail to open, so it is passed over.
        const int fd = ::open(left.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        struct stat held, there;
        // Getting the lock shows that no run holds the file, but its owner may have renamed it
        // between the open and the lock. Comparing device and inode makes sure the name still
        // leads to the locked file before it is unlinked.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && ::stat(left.c_str(), &there) == 0 &&
            held.st_dev == there.st_dev && held.st_ino == there.st_ino && S_ISREG(held.st_mode)) {
            if (::unlink(left.c_str()) == 0) std::fprintf(stderr, "removed %s, left by a run that was killed\n", left.c_str());
        }
        ::close(fd);
    }
}

// A new file at `path` (its last six characters replaced to make the name unique), locked before any
// other process can see it: the lock, held until the file is renamed or removed, is what tells it
// from one a killed run left, so a run looking for those must never find this one at its name
// unlocked. It is made unnamed, locked, then linked in; a file system without unnamed files gets it
// named first and locked at once after. -1, with errno, where no file can be made.
int lockedTemporary(std::string &path)
{
    const std::string folder = folderOf(path).empty() ? "." : folderOf(path);
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        (void)::flock(unnamed, LOCK_EX | LOCK_NB);
        // An unnamed file can be given a name through its /proc link, which linkat follows because
        // of AT_SYMLINK_FOLLOW.
        const std::string self = "/proc/self/fd/" + std::to_string(unnamed);
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (std::size_t i = path.size() - 6; i < path.size(); ++i) path[i] = letters[random() % (sizeof letters - 1)];
            // linkat never replaces an existing file, so a taken name gives EEXIST and another is
            // drawn. Any other error leaves the loop for the named way below.
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return unnamed;
            if (errno != EEXIST) break;
        }
        ::close(unnamed);
        // The attempts have overwritten the ending, and mkostemp accepts only a template that ends
        // in XXXXXX.
        path.replace(path.size() - 6, 6, "XXXXXX");
    }
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

} // namespace

// Gives the file a second name with the first free number: with .aside-1 and .aside-2 taken it
// returns .aside-3. Earlier copies are never overwritten, and the first name stays until the
// caller removes it. Empty, with errno, on failure.
std::string linkAside(const std::string &path)
{
    for (int i = 1; i < 10000; ++i) {
        const std::string aside = path + ".aside-" + std::to_string(i);
        if (::link(path.c_str(), aside.c_str()) == 0) return aside;
        if (errno != EEXIST) return "";
    }
    errno = EEXIST;
    return "";
}

// Syncing a file does not cover its entry in the folder, so a rename is sure to outlast a power
// cut only after this.
bool syncFolderOf(const std::string &path)
{
    const std::string folder = folderOf(path).empty() ? "." : folderOf(path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

// Call it straight after the failure, since it reads errno; the copy is taken first because stat
// may change it.
std::string cannotCreate(const std::string &path)
{
    const int error = errno;
    const std::string folder = folderOf(path).empty() ? "." : folderOf(path);
    struct stat s;
    // ENOENT usually means a missing folder, but here the folder exists, so saying it is missing
    // would mislead.
    if (error == ENOENT && ::stat(folder.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
        return "cannot make " + path + ": the file system of " + folder + " makes no new files there (it answers \"" +
               std::strerror(error) + "\")";
    }
    if (error == ENOENT) return "cannot make " + path + ": there is no folder " + folder;
    return "cannot make " + path + ": " + std::strerror(error);
}

// A program at /opt/t/bin/tool gives /opt/t/bin if the block file lies there, otherwise
// /opt/t/linux-x64, which is not checked to exist. Without a readable /proc link the answer is
// relative to the working directory.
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
    // fread gives 0 both at the end and on an error; ferror tells them apart. After an error the
    // text holds what was read up to then.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Symbolic links are followed; a folder, a device or a failed stat counts as no file.
bool exists(const std::string &path)
{
    struct stat s;
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

PartialFile::~PartialFile() { close(); }

// Does not wait for the lock. Only a lock held elsewhere sets lockedOut_, which lets a caller tell
// a busy file from a failure.
bool PartialFile::lockHeld(const std::string &what)
{
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) {
        lockedOut_ = true;
        error_ = "another run is writing " + what;
    } else if (errno == ENOLCK) {
        error_ = "cannot lock " + what + ": its file system gives no locks (" + reason() +
                 "), so a second run of this command could write it at once; run where files can be locked";
    } else {
        error_ = "cannot lock " + what + ": " + reason();
    }
    return false;
}

bool PartialFile::create(const std::string &target)
{
    close();
    target_ = target;
    // With both flags false, close() unlinks the file unless commit() has renamed it first.
    kept_ = inPlace_ = false;
    const std::string folder = folderOf(target);
    path_ = folder + "." + target.substr(folder.size()) + ".XXXXXX";
    removeLeftPartials(target);
    fd_ = lockedTemporary(path_);
    if (fd_ < 0) {
        // Named as the user gave it: the hidden name beside it is the tool's own.
        error_ = cannotCreate(target);
        path_.clear();
        return false;
    }
    // mkstemp's 0600 would make the result private; a file of the tool's gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd_, 0666 & ~mask);
    return true;
}

// The .partial file outlives the run and is opened without truncation, so its earlier content can
// be read and continued.
bool PartialFile::openKept(const std::string &target)
{
    close();
    target_ = target;
    path_ = target + ".partial";
    kept_ = true;
    inPlace_ = lockedOut_ = false;
    error_.clear();
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        error_ = cannotCreate(path_);
        return false;
    }
    if (!lockHeld(path_)) {
        close();
        return false;
    }
    // The lock is on the file opened, which another run may have renamed into place (or set aside)
    // between the open and the lock: only the file still at the name is this run's.
    struct stat held, there;
    if (::fstat(fd_, &held) != 0) {
        error_ = "cannot read " + path_ + ": " + reason();
        close();
        return false;
    }
    if (::stat(path_.c_str(), &there) == 0 && there.st_dev == held.st_dev && there.st_ino == held.st_ino) {
        size_ = held.st_size;
        return true;
    }
    // error_ is still empty here, which sets this case apart from a real failure: the name has
    // moved on, and a new call opens whatever is there now.
    close();
    return false;
}

bool PartialFile::openInPlace(const std::string &target)
{
    close();
    target_ = path_ = target;
    inPlace_ = true;
    kept_ = false;
    fd_ = target == "-" ? STDOUT_FILENO : ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) error_ = "cannot write " + target + ": " + reason();
    return fd_ >= 0;
}

bool PartialFile::read(std::string *text) const { return readFile(path_, text); }

// Also moves the write position to the new end. After openKept() the position is at the start, so
// a kept file with content must be cut before append() or its first bytes are overwritten.
bool PartialFile::cut(off_t size)
{
    synced_ = false;
    if (::ftruncate(fd_, size) != 0 || ::lseek(fd_, size, SEEK_SET) != size) {
        failedAt_ = kWrite;
        return false;
    }
    size_ = size;
    return true;
}

// One write may take only part of the text, hence the loop. size_ grows only when the whole text
// is in, so it marks the end of the last complete append.
bool PartialFile::append(const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so EIO stands in for it.
            const int error = n == 0 ? EIO : errno;
            // Takes back a half-written text: if size_ is 1000 and 300 of 500 bytes went in, the
            // file returns to 1000. Output in place cannot be taken back.
            if (!inPlace_ && ::ftruncate(fd_, size_) == 0) (void)::lseek(fd_, size_, SEEK_SET);
            failedAt_ = kWrite;
            errno = error;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    size_ += static_cast<off_t>(text.size());
    synced_ = false;
    return true;
}

bool PartialFile::sync()
{
    // Output in place counts as synced without an fsync, which a pipe or a terminal would refuse.
    if (inPlace_ || ::fsync(fd_) == 0) return synced_ = true;
    failedAt_ = kSync;
    return false;
}

// The new name is linked before the old one is removed, so the content has a name at every moment.
// If the removal fails, both names remain and the file stays open.
std::string PartialFile::setAside()
{
    const std::string aside = linkAside(path_);
    if (aside.empty()) return "";
    if (::unlink(path_.c_str()) != 0) return "";
    close();
    return aside;
}

std::FILE *PartialFile::stream()
{
    // fdopen takes over the descriptor, so close() must then use fclose and not close it a second
    // time.
    if (!stream_ && fd_ >= 0) stream_ = fd_ == STDOUT_FILENO ? stdout : ::fdopen(fd_, "w");
    return stream_;
}

bool PartialFile::commit()
{
    // ferror catches a write that failed earlier, which a successful last flush would not show.
    if (stream_ && (std::fflush(stream_) != 0 || std::ferror(stream_))) {
        failedAt_ = kWrite;
        return false;
    }
    if (inPlace_) return true;
    // The content must be on disk before the rename, or a crash could leave the target's name on
    // an incomplete file. Bytes written through the stream do not reset synced_, so a stream
    // always brings a new sync.
    if ((stream_ || !synced_) && !sync()) return false;
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
        failedAt_ = kRename;
        return false;
    }
    path_ = target_;
    kept_ = true; // nothing of it to remove any more
    // The target is already in place by now; a failure here means only that the rename may not
    // outlast a power cut, and kFolderSync tells the caller so.
    const int error = syncFolderOf(target_) ? 0 : errno;
    close();
    if (error == 0) return true;
    failedAt_ = kFolderSync;
    errno = error;
    return false;
}

// May be called repeatedly, since fd_ is -1 afterwards. Standard output is left open for the rest
// of the program.
void PartialFile::close()
{
    if (stream_ && stream_ != stdout) std::fclose(stream_);
    else if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    if (fd_ >= 0 && !kept_ && !inPlace_) ::unlink(path_.c_str());
    stream_ = nullptr;
    fd_ = -1;
}

std::string folderSyncError(const std::string &target)
{
    const std::string folder = folderOf(target).empty() ? "." : folderOf(target);
    return "cannot sync the folder " + folder + " after renaming " + target + " into it: " + reason();
}

OutputFile::OutputFile(std::string path) : path_(std::move(path))
{
    struct stat s;
    // A target that exists but is not a regular file, such as /dev/null, is written in place,
    // because a rename would put a regular file where the device was.
    const bool inPlace = toStdout() || (::stat(path_.c_str(), &s) == 0 && !S_ISREG(s.st_mode));
    if (!(inPlace ? file_.openInPlace(path_) : file_.create(path_))) {
        error_ = file_.error();
        return;
    }
    if (!file_.stream()) error_ = "cannot write " + file_.path() + ": " + reason();
}

bool OutputFile::commit()
{
    // Without a stream the constructor has already set error_, which is left as it is.
    if (!file_.stream()) return false;
    if (file_.commit()) return true;
    switch (file_.failedAt()) {
    case PartialFile::kRename: error_ = "cannot move " + file_.path() + " to " + path_ + ": " + reason(); break;
    case PartialFile::kFolderSync: error_ = folderSyncError(path_); break;
    default:
        error_ = toStdout() ? "cannot write to standard output: " + reason() : "cannot write " + path_ + ": " + reason();
        break;
    }
    return false;
}

namespace {

std::atomic<int> caught{0};
std::atomic<int> lastSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may touch only lock-free atomics");

extern "C" void onInterrupt(int signal)
{
    // Stored before the count goes up, so a reader that sees the count also finds a signal number.
    lastSignal.store(signal);
    // The first two signals are only counted; the second restores the default action, so a third
    // ends the process even if nothing looks at the count. SIGINT and SIGTERM share the count.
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
    // Interrupted reads and writes are resumed where the system allows it, so a signal does not by
    // itself make them fail.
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

// already is the work kept from before this start; it is left out of the rate.
Progress::Progress(const char *what, double already)
    : what_(what), already_(already), terminal_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

void Progress::show(double done, double total, const char *unit)
{
    if (!terminal_) return;
    const auto now = std::chrono::steady_clock::now();
    // last_ begins at the start time, so nothing is drawn in the first quarter second.
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    // With 100 already done, 300 now and 1000 in total after 10 s, the rate is 200 / 10 = 20 per
    // second and 700 / 20 = 35 s are left. Until the rate is positive the time shows as "?".
    const double rate = elapsed > 0 ? (done - already_) / elapsed : 0;
    char left[32] = "?";
    if (rate > 0) std::snprintf(left, sizeof left, "%.0f s", (total - done) / rate);
    // The return and the erase code redraw the same line; no newline is written, so other messages
    // need clear() first.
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
