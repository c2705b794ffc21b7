#include "services/iomodule.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/diag.h"
#include "base/repeatlimiter.h"
#include "js/jstask.h"
#include "js/sandbox.h"
#include "js/scriptvalues.h"
#include "js/sourceloader.h"
#include "services/ftpupload.h"
#include "services/httprequest.h"
#include "services/sftpupload.h"
#include "sampledata/replacingfile.h"
#include "sampledata/stoppableopen.h"

// Every file function of every task runs its open-act-close under one
// process-wide lock. The lock and the file are held by RAII and released
// before the result is pushed: pushing may raise an engine error, which must
// never leave the lock held or the file open.
//
// No open or write that can wait happens under the lock: a FIFO (or another
// file that is not a regular one) is opened for writing before the lock, by
// the stoppable open that waits for its reader; regular files are opened
// under the lock, where their truncation belongs, and reads open only regular
// files. What was opened decides, under the lock, where the write runs: a
// regular file's under the lock, a pipe's or device's, which may wait for its
// reader, after the lock is released, in turn with the other writes to that
// same pipe only. The waits for the lock, for a turn, for a FIFO's peer and
// for a slow pipe all give up when the task is stopped or killed.

namespace {

// The file lock is a flag under a plain mutex, waited for on a condition in
// slices: a wait that a stop must be able to end.
std::mutex g_fileStateMutex;
std::condition_variable g_fileFree;
bool g_fileBusy = false;

// A pipe or device that takes its bytes slowly is waited on in slices of this length.
constexpr int kWriteSliceMs = 50;

// The pipes and devices (device and inode numbers) that a write is going to now.
std::condition_variable g_pipeFree;
std::set<std::pair<dev_t, ino_t>> g_busyPipes;

// The process-wide file lock, taken in slices that look at the task's stop.
class FileLock {
public:
    explicit FileLock(const StopPredicate& stop) {
        std::unique_lock<std::mutex> lock(g_fileStateMutex);
        while (g_fileBusy) {
            if (stop && stop()) {
                errno = ECANCELED;
                return;
            }
            g_fileFree.wait_for(lock, std::chrono::milliseconds(50));
        }
        g_fileBusy = true;
        m_held = true;
    }
    ~FileLock() {
        if (!m_held) return;
        {
            std::lock_guard<std::mutex> lock(g_fileStateMutex);
            g_fileBusy = false;
        }
        g_fileFree.notify_one();
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // False when the task was stopped before the lock was had.
    bool held() const { return m_held; }

private:
    bool m_held = false;
};

// The turn of one write at one pipe or device: whole writes to the same one
// follow each other, as under the file lock, while the writes to every other
// file go on. Waited for in slices that look at the task's stop.
class PipeTurn {
public:
    PipeTurn(const struct stat& st, const StopPredicate& stop) : m_key(st.st_dev, st.st_ino) {
        std::unique_lock<std::mutex> lock(g_fileStateMutex);
        while (g_busyPipes.count(m_key)) {
            if (stop && stop()) {
                errno = ECANCELED;
                return;
            }
            g_pipeFree.wait_for(lock, std::chrono::milliseconds(50));
        }
        g_busyPipes.insert(m_key);
        m_held = true;
    }
    ~PipeTurn() {
        if (!m_held) return;
        {
            std::lock_guard<std::mutex> lock(g_fileStateMutex);
            g_busyPipes.erase(m_key);
        }
        g_pipeFree.notify_all();
    }
    PipeTurn(const PipeTurn&) = delete;
    PipeTurn& operator=(const PipeTurn&) = delete;

    // False when the task was stopped before its turn came.
    bool held() const { return m_held; }

private:
    std::pair<dev_t, ino_t> m_key;
    bool m_held = false;
};

// An open descriptor, closed on every path; close() reports the close.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

StopPredicate stopOf(duk_context* ctx) { return task_stop_test(js::taskOf(ctx, true)); }

// The file a file function names: the path argument at idx (converted to a
// string) resolved through the task's script source (absolute names
// unchanged, relative ones below the last loaded script's folder); without a
// task, as given. False, with errno set, for a name that holds a zero byte
// (EINVAL) or whose resolved form is too long (ENAMETOOLONG): never another
// file than the one named.
bool fileName(duk_context* ctx, duk_idx_t idx, std::string* out) {
    duk_to_string(ctx, idx);
    std::string name;
    if (!js::argPath(ctx, idx, &name)) return false;
    JSTask* task = js::taskOf(ctx, true);
    return resolve_script_path(task ? task->getSourceLoader() : nullptr, name.c_str(), out);
}

// The text argument as the file functions take it: any value converted to a
// string, every byte of it.
std::string textOf(duk_context* ctx, duk_idx_t idx) {
    duk_size_t len = 0;
    const char* s = duk_to_lstring(ctx, idx, &len);
    return std::string(s, len);
}

// Writes every byte to fd. A descriptor in non-blocking mode (a pipe, a
// device) that takes no more for now is waited on in slices that look at the
// stop. False, errno set, on a failed write or a stop.
bool writeAll(int fd, const char* data, size_t size, const StopPredicate& stop) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (stop && stop()) {
                errno = ECANCELED;
                return false;
            }
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, kWriteSliceMs);
            continue;
        }
        if (n == 0) errno = EIO;
        return false;
    }
    return true;
}

// How a write function opens its file, what it writes and what it answers.
struct WriteKind {
    const char* signature;  // printed with the error when the file cannot be opened; null: silent
    const char* writer;     // printed with the error when the file refused the text
    bool append;            // append to the file, else replace its contents
    bool answerOne;         // success answers 1, else the number of bytes written
    int openFailed;         // the answer when the file cannot be opened
    int writeFailed;        // the answer when a write, the flush or the close failed
};

const WriteKind kFwrite{"int duk_fwrite(duk_context*)", "int duk_fwrite(duk_context*)", false, false, 0, 0};
const WriteKind kFwritestr{"int duk_write_str(duk_context*)", "int duk_write_str(duk_context*)", false, true, -1, 0};
const WriteKind kFappend{nullptr, "IO.fappend", true, false, -1, -2};
const WriteKind kFappendstr{nullptr, "IO.fappendstr", true, false, 0, 0};

// The lines of the write functions that a script's loop can repeat (a full
// disk), each told once an episode and then counted, per task (a task is one
// thread) and per file: a write that succeeds to that file ends its episode.
RepeatLimiter& openRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}
RepeatLimiter& writeRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}
RepeatLimiter& cutRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}

// Writes the text to the named file as `kind` says; answers the function's result.
//
// A refused write leaves a regular file as it was: a replacing write goes to
// a temporary file that is renamed over the name once complete, an append
// that fails is cut back to the file's size before it.
int writeFile(const WriteKind& kind, const std::string& name, const std::string& text, const StopPredicate& stop) {
    // The program's own output is written through its stream, after what it printed.
    const int stream = kind.append ? -1 : ReplacingFile::streamOf(name);
    if (stream >= 0) {
        if (fcntl(stream, F_GETFD) < 0) {
            // A closed stream has no file to open.
            if (kind.signature) openRepeats().tellAtf(name, "%s Error opening file: %s\n", kind.signature, strerror(errno));
            return kind.openFailed;
        }
        openRepeats().endOf(name);
        if (ReplacingFile::writeToStream(stream, text.data(), text.size())) {
            writeRepeats().endOf(name);
            return kind.answerOne ? 1 : static_cast<int>(text.size());
        }
        writeRepeats().tellAtf(name, "%s Error writing file: %s\n", kind.writer, strerror(errno));
        return kind.writeFailed;
    }
    const int access = O_WRONLY | (kind.append ? O_APPEND : 0);
    Descriptor fd;
    struct stat st;
    // A FIFO waits for its reader here, before the lock.
    const bool special = stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (special) fd.reset(stoppable_open(name.c_str(), access, 0666, stop));
    bool opened = !special || fd.get() >= 0;
    bool regular = false;
    bool written = false;
    int err = errno;
    if (opened) {
        FileLock lock(stop);
        std::unique_ptr<ReplacingFile> replacing;
        if (lock.held() && !special && !kind.append) {
            replacing.reset(new ReplacingFile(name));
            fd.reset(replacing->create());
            if (fd.get() < 0 && !replacing->inPlace()) {
                err = errno;
                opened = false;
            }
            if (fd.get() < 0) replacing.reset();
        }
        if (opened && lock.held() && !special && !replacing)
            fd.reset(::open(name.c_str(), access | O_CREAT | O_CLOEXEC | O_NONBLOCK | (kind.append ? 0 : O_TRUNC), 0666));
        if (opened) {
            opened = lock.held() && fd.get() >= 0;
            err = errno;
        }
        if (opened) {
            // Only pipes and devices keep the non-blocking mode, for the stoppable waits.
            const int flags = fcntl(fd.get(), F_GETFL);
            if (fstat(fd.get(), &st) != 0) memset(&st, 0, sizeof(st));
            regular = S_ISREG(st.st_mode);
            if (flags >= 0) fcntl(fd.get(), F_SETFL, regular ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
        }
        if (opened && regular) {
            const off_t before = st.st_size;
            // A name that was no regular file when looked at, but is one now,
            // was opened without truncation.
            written = (!special || kind.append || ftruncate(fd.get(), 0) == 0) &&
                      writeAll(fd.get(), text.data(), text.size(), stop);
            err = errno;
            if (!written && kind.append && ftruncate(fd.get(), before) != 0) {
                cutRepeats().tellAtf(name, "%s cannot cut the file back to its %lld bytes: %s\n", kind.writer,
                                     static_cast<long long>(before), strerror(errno));
            }
            // The close reports what only the file system's flush finds.
            if (!fd.close() && written) {
                written = false;
                err = errno;
            }
            if (written && replacing && !replacing->commit()) {
                written = false;
                err = errno;
            }
        }
    }
    if (opened && !regular) {
        PipeTurn turn(st, stop);
        written = turn.held() && writeAll(fd.get(), text.data(), text.size(), stop);
        err = errno;
        if (!fd.close() && written) {
            written = false;
            err = errno;
        }
    }
    if (!opened) {
        if (kind.signature) openRepeats().tellAtf(name, "%s Error opening file: %s\n", kind.signature, strerror(err));
        return kind.openFailed;
    }
    openRepeats().endOf(name);
    if (!written) {
        writeRepeats().tellAtf(name, "%s Error writing file: %s\n", kind.writer, strerror(err));
        return kind.writeFailed;
    }
    writeRepeats().endOf(name);
    cutRepeats().endOf(name);
    return kind.answerOne ? 1 : static_cast<int>(text.size());
}

// The common steps of the write functions: the text, then the file name.
duk_ret_t writeFunction(duk_context* ctx, const WriteKind& kind, const std::string& text) {
    if (text.empty()) {
        duk_push_int(ctx, -1);
        return 1;
    }
    std::string name;
    int result = kind.openFailed;
    if (fileName(ctx, 0, &name)) {
        result = writeFile(kind, name, text, stopOf(ctx));
    } else if (kind.signature) {
        openRepeats().tellf("%s Error opening file: %s\n", kind.signature, strerror(errno));
    }
    duk_push_int(ctx, result);
    return 1;
}

duk_ret_t io_fwrite(duk_context* ctx) {
    duk_to_string(ctx, 0);
    duk_size_t len = 0;
    const char* text = duk_get_lstring(ctx, 1, &len);
    return writeFunction(ctx, kFwrite, text ? std::string(text, len) : std::string());
}

duk_ret_t io_fwritestr(duk_context* ctx) {
    duk_to_string(ctx, 0);
    return writeFunction(ctx, kFwritestr, textOf(ctx, 1));
}

duk_ret_t io_fappend(duk_context* ctx) {
    duk_to_string(ctx, 0);
    const std::string text = textOf(ctx, 1);
    // The line goes out in one write with its newline.
    return writeFunction(ctx, kFappend, text.empty() ? text : text + "\n");
}

duk_ret_t io_fappendstr(duk_context* ctx) {
    duk_to_string(ctx, 0);
    return writeFunction(ctx, kFappendstr, textOf(ctx, 1));
}

duk_ret_t io_frename(duk_context* ctx) {
    std::string from, to;
    bool ok = fileName(ctx, 0, &from);
    ok = fileName(ctx, 1, &to) && ok;
    if (ok) {
        FileLock lock(stopOf(ctx));
        ok = lock.held() && rename(from.c_str(), to.c_str()) == 0;
    }
    duk_push_boolean(ctx, ok);
    return 1;
}

// Reads the whole regular file `fd` (of `size` bytes) into a new buffer with
// a terminating zero, in pieces between which the stop is looked at. Null,
// errno set, on a failure, a short read or a stop.
std::unique_ptr<char[]> readWhole(int fd, size_t size, const StopPredicate& stop) {
    constexpr size_t kPiece = 1 << 20;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size + 1]);
    if (!buf) {
        errno = ENOMEM;
        return nullptr;
    }
    size_t got = 0;
    while (got < size) {
        if (stop && stop()) {
            errno = ECANCELED;
            return nullptr;
        }
        const ssize_t n = ::read(fd, buf.get() + got, std::min(kPiece, size - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // a short read: the file shrank
            return nullptr;
        }
        got += static_cast<size_t>(n);
    }
    buf[size] = '\0';
    return buf;
}

duk_ret_t io_fread(duk_context* ctx) {
    static const char* sig = "int fileio_push_file_buffer(duk_context*, const char*)";
    const char* path = duk_to_string(ctx, 0);
    if (!*path) return 0;
    std::string name;
    if (!fileName(ctx, 0, &name)) {
        diag_err("%s Error working with file %s: %s\n", sig, path, strerror(errno));
        return 0;
    }
    const StopPredicate stop = stopOf(ctx);
    std::unique_ptr<char[]> contents;
    std::string why;
    {
        FileLock lock(stop);
        bool notRegular = false;
        Descriptor fd(lock.held() ? open_regular_file(name.c_str(), &notRegular) : -1);
        struct stat st;
        if (fd.get() < 0) {
            why = notRegular ? "not a regular file" : strerror(errno);
        } else if (fstat(fd.get(), &st) != 0) {
            why = strerror(errno);
        } else if (static_cast<uint64_t>(st.st_size) > kSandboxBudget) {
            // No task heap could hold the text: refused before anything is allocated.
            why = std::to_string(static_cast<long long>(st.st_size)) + " bytes, more than the " +
                  std::to_string(static_cast<unsigned long long>(kSandboxBudget)) + " bytes of a task heap";
        } else {
            contents = readWhole(fd.get(), static_cast<size_t>(st.st_size), stop);
            if (!contents) why = strerror(errno);
        }
    }
    if (!contents) {
        diag_err("%s Error working with file %s: %s\n", sig, name.c_str(), why.c_str());
        return 0;
    }
    duk_push_string(ctx, contents.get());
    return 1;
}

duk_ret_t io_fdelete(duk_context* ctx) {
    std::string name;
    bool ok = fileName(ctx, 0, &name);
    if (ok) {
        FileLock lock(stopOf(ctx));
        ok = lock.held() && remove(name.c_str()) == 0;
    }
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t io_getfsize(duk_context* ctx) {
    std::string name;
    double size = 0;
    if (fileName(ctx, 0, &name)) {
        FileLock lock(stopOf(ctx));
        bool notRegular = false;
        // Only a regular file that can be opened has a size; anything else answers 0.
        Descriptor fd(lock.held() ? open_regular_file(name.c_str(), &notRegular) : -1);
        struct stat st;
        if (fd.get() >= 0 && fstat(fd.get(), &st) == 0) size = static_cast<double>(st.st_size);
    }
    // Sizes past 2 GiB are answered whole rather than wrapped into 32 bits.
    duk_push_number(ctx, size);
    return 1;
}

duk_ret_t io_hasGPIO(duk_context* ctx) {
    duk_push_false(ctx);
    return 1;
}

// ---- transfers ----------------------------------------------------------------

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};

duk_ret_t io_HTTPGet(duk_context* ctx) {
    const duk_idx_t nargs = duk_get_top(ctx);
    if (nargs == 0) return 0;
    const char* url = duk_get_string(ctx, 0);
    const bool asString = nargs >= 2 && duk_get_boolean(ctx, 1);
    size_t length = 0;
    std::unique_ptr<char, FreeDeleter> body(http_request(url, nullptr, &length));
    if (!body) return 0;
    if (asString) {
        duk_push_string(ctx, body.get());
    } else {
        // Every received byte (zero bytes too), then the terminating zero.
        void* out = duk_push_buffer_raw(ctx, length + 1, 0);
        memcpy(out, body.get(), length + 1);
    }
    return 1;
}

duk_ret_t io_HTTPPost(duk_context* ctx) {
    const char* url = duk_get_string(ctx, 0);
    const char* fields = duk_get_string(ctx, 1);
    std::unique_ptr<char, FreeDeleter> body(http_request(url, fields));
    if (!body) return 0;
    duk_push_string(ctx, body.get());
    return 1;
}

// The string property `key` of the options at index 0; false when it is
// absent or not a string.
bool optionText(duk_context* ctx, const char* key, std::string* out) {
    if (!duk_is_object(ctx, 0)) return false;
    duk_get_prop_string(ctx, 0, key);
    duk_size_t len = 0;
    const char* s = duk_get_lstring(ctx, -1, &len);
    if (s) out->assign(s, strnlen(s, len));
    duk_pop(ctx);
    return s != nullptr;
}

duk_ret_t io_FTPSend(duk_context* ctx) {
    FtpUploadOptions opt;
    int code = 0;
    if (!optionText(ctx, "host", &opt.host)) code = -1;
    else if (!optionText(ctx, "user", &opt.user)) code = -2;
    else if (!optionText(ctx, "password", &opt.password)) code = -3;
    if (code == 0) {
        optionText(ctx, "destination_folder", &opt.folder);
        duk_get_prop_string(ctx, 0, "passive");
        opt.passive = duk_get_boolean(ctx, -1);
        duk_pop(ctx);
        duk_to_string(ctx, 1);
        std::string file;
        if (!js::argPath(ctx, 1, &file)) {
            code = -5;  // a name with a zero byte names no file that could be sent
        } else {
            opt.stop = task_stop_test(js::taskOf(ctx, true));
            code = ftp_upload(opt, file);
        }
    }
    duk_push_int(ctx, code);
    return 1;
}

duk_ret_t io_SFTPSend(duk_context* ctx) {
    SftpUploadOptions opt;
    long code = 0;
    if (!optionText(ctx, "host", &opt.host)) code = -1;
    else if (!optionText(ctx, "user", &opt.user)) code = -2;
    else if (!optionText(ctx, "password", &opt.password)) code = -3;
    else if (!optionText(ctx, "destination_folder", &opt.folder)) code = -4;
    if (code == 0) {
        if (duk_get_prop_string(ctx, 0, "tcp_port")) {
            duk_int_t port = duk_get_int_default(ctx, -1, 22);
            opt.port = port;
        }
        duk_pop(ctx);
        optionText(ctx, "known_hosts", &opt.knownHosts);
        const std::string file = duk_to_string(ctx, 1);
        if (file.empty()) {
            code = -6;
        } else {
            opt.stop = task_stop_test(js::taskOf(ctx, true));
            std::string name;
            code = fileName(ctx, 1, &name) ? sftp_upload(opt, name) : -7;
        }
    }
    duk_push_number(ctx, static_cast<double>(code));
    return 1;
}

const duk_function_list_entry kFunctions[] = {
    {"fwrite", io_fwrite, 2},
    {"fwritestr", io_fwritestr, 2},
    {"fappend", io_fappend, 2},
    {"fappendstr", io_fappendstr, 2},
    {"frename", io_frename, 2},
    {"fread", io_fread, 1},
    {"fdelete", io_fdelete, 1},
    {"getfsize", io_getfsize, 1},
    {"SFTPSend", io_SFTPSend, 2},
    {"FTPSend", io_FTPSend, 2},
    {"HTTPGet", io_HTTPGet, DUK_VARARGS},
    {"HTTPPost", io_HTTPPost, 2},
    {"hasGPIO", io_hasGPIO, 0},
    {nullptr, nullptr, 0},
};

const js::ModuleDef kIODef{"IO", DUKIOWrapper::kRecordName, kFunctions};

}  // namespace

const js::ModuleDef& DUKIOWrapper::moduleDef() const { return kIODef; }
