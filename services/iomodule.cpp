#include "services/iomodule.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/diag.h"
#include "js/jstask.h"
#include "js/sourceloader.h"
#include "services/ftpupload.h"
#include "services/httprequest.h"
#include "services/sftpupload.h"
#include "sampledata/stoppableopen.h"

// Every file function of every task runs its open-act-close under one
// process-wide mutex. The lock and the file are held by RAII and released
// before the result is pushed: pushing may raise an engine error, which must
// never leave the mutex held or the file open.
//
// A name may be a FIFO, whose open waits for its other end: the open and the
// wait for the mutex both give up when the task is stopped or killed.

namespace {

// The file lock is a flag under a plain mutex, waited for on a condition in
// slices: a wait that a stop must be able to end.
std::mutex g_fileStateMutex;
std::condition_variable g_fileFree;
bool g_fileBusy = false;

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The process-wide file lock, taken in slices that look at the task's stop.
class FileLock {
public:
    explicit FileLock(duk_context* ctx) : m_stop(task_stop_test(js::taskOf(ctx, true))) {
        std::unique_lock<std::mutex> lock(g_fileStateMutex);
        while (g_fileBusy) {
            if (m_stop && m_stop()) {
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
    // Opens the file in the stdio mode "rb", "wb", "a" or "ab".
    FILE* open(const std::string& name, const char* mode) const {
        if (mode[0] == 'r') return stoppable_fopen_read(name.c_str(), m_stop);
        const int flags = O_WRONLY | O_CREAT | (mode[0] == 'a' ? O_APPEND : O_TRUNC);
        const int fd = stoppable_open(name.c_str(), flags, 0666, m_stop);
        if (fd < 0) return nullptr;
        FILE* f = fdopen(fd, mode);
        if (!f) {
            const int e = errno;
            close(fd);
            errno = e;
        }
        return f;
    }

private:
    StopPredicate m_stop;
    bool m_held = false;
};

// The name a file function uses: resolved through the task's script source
// (absolute names unchanged, relative ones below the last loaded script's
// folder); without a task, as given.
std::string resolve(duk_context* ctx, const char* name) {
    JSTask* task = js::taskOf(ctx, true);
    SourceLoader* loader = task ? task->getSourceLoader() : nullptr;
    if (!loader) return name;
    char out[kResolvedPathSize];
    out[0] = '\0';
    loader->resolvePath(name, out);
    out[kResolvedPathSize - 1] = '\0';
    return out;
}

// The text argument as the file functions take it: any value converted to a
// string, every byte of it.
std::string textOf(duk_context* ctx, duk_idx_t idx) {
    duk_size_t len = 0;
    const char* s = duk_to_lstring(ctx, idx, &len);
    return std::string(s, len);
}

duk_ret_t io_fwrite(duk_context* ctx) {
    const char* path = duk_to_string(ctx, 0);
    duk_size_t len = 0;
    const char* text = duk_get_lstring(ctx, 1, &len);
    if (!text || len == 0) {
        duk_push_int(ctx, -1);
        return 1;
    }
    const std::string name = resolve(ctx, path);
    const std::string data(text, len);
    int result = 0;
    {
        FileLock lock(ctx);
        FilePtr f(lock.held() ? lock.open(name, "wb") : nullptr);
        if (!f) {
            diag_err("%s Error opening file: %s\n", "int duk_fwrite(duk_context*)", strerror(errno));
        } else {
            result = static_cast<int>(fwrite(data.data(), 1, data.size(), f.get()));
        }
    }
    duk_push_int(ctx, result);
    return 1;
}

duk_ret_t io_fwritestr(duk_context* ctx) {
    const char* path = duk_to_string(ctx, 0);
    const std::string data = textOf(ctx, 1);
    if (data.empty()) {
        duk_push_int(ctx, -1);
        return 1;
    }
    const std::string name = resolve(ctx, path);
    int result = -1;
    {
        FileLock lock(ctx);
        FilePtr f(lock.held() ? lock.open(name, "wb") : nullptr);
        if (!f) {
            diag_err("%s Error opening file: %s\n", "int duk_write_str(duk_context*)", strerror(errno));
        } else {
            result = fwrite(data.data(), data.size(), 1, f.get()) == 1 ? 1 : 0;
            if (fflush(f.get()) != 0) result = 0;
        }
    }
    duk_push_int(ctx, result);
    return 1;
}

duk_ret_t io_fappend(duk_context* ctx) {
    const char* path = duk_to_string(ctx, 0);
    const std::string data = textOf(ctx, 1);
    if (data.empty()) {
        duk_push_int(ctx, -1);
        return 1;
    }
    const std::string name = resolve(ctx, path);
    int result = -1;
    {
        FileLock lock(ctx);
        FilePtr f(lock.held() ? lock.open(name, "a") : nullptr);
        if (f) {
            const size_t n = fwrite(data.data(), 1, data.size(), f.get());
            const bool ok = n == data.size() && fputc('\n', f.get()) != EOF && fflush(f.get()) == 0;
            result = ok ? static_cast<int>(data.size() + 1) : -2;
        }
    }
    duk_push_int(ctx, result);
    return 1;
}

duk_ret_t io_fappendstr(duk_context* ctx) {
    const char* path = duk_to_string(ctx, 0);
    const std::string data = textOf(ctx, 1);
    if (data.empty()) {
        duk_push_int(ctx, -1);
        return 1;
    }
    const std::string name = resolve(ctx, path);
    int result = 0;
    {
        FileLock lock(ctx);
        FilePtr f(lock.held() ? lock.open(name, "ab") : nullptr);
        if (f) result = static_cast<int>(fwrite(data.data(), 1, data.size(), f.get()));
    }
    duk_push_int(ctx, result);
    return 1;
}

duk_ret_t io_frename(duk_context* ctx) {
    const std::string from = resolve(ctx, duk_to_string(ctx, 0));
    const std::string to = resolve(ctx, duk_to_string(ctx, 1));
    bool ok;
    {
        FileLock lock(ctx);
        ok = lock.held() && rename(from.c_str(), to.c_str()) == 0;
    }
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t io_fread(duk_context* ctx) {
    const char* path = duk_to_string(ctx, 0);
    if (!*path) return 0;
    const std::string name = resolve(ctx, path);
    std::unique_ptr<char[]> contents;
    {
        FileLock lock(ctx);
        FilePtr f(lock.held() ? lock.open(name, "rb") : nullptr);
        long length = -1;
        bool ok = f && fseek(f.get(), 0, SEEK_END) == 0 && (length = ftell(f.get())) >= 0 &&
                  fseek(f.get(), 0, SEEK_SET) == 0;
        if (ok) {
            contents.reset(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
            ok = contents && fread(contents.get(), 1, static_cast<size_t>(length), f.get()) ==
                                 static_cast<size_t>(length);
            if (ok) {
                contents[static_cast<size_t>(length)] = '\0';
            } else if (contents) {
                if (!ferror(f.get())) errno = EIO;  // a short read: the file shrank
                contents.reset();
            } else {
                errno = ENOMEM;
            }
        }
        if (!ok)
            diag_err("%s Error working with file %s: %s\n", "int fileio_push_file_buffer(duk_context*, const char*)",
                     name.c_str(), strerror(errno));
    }
    if (!contents) return 0;
    duk_push_string(ctx, contents.get());
    return 1;
}

duk_ret_t io_fdelete(duk_context* ctx) {
    const std::string name = resolve(ctx, duk_to_string(ctx, 0));
    bool ok;
    {
        FileLock lock(ctx);
        ok = lock.held() && remove(name.c_str()) == 0;
    }
    duk_push_boolean(ctx, ok);
    return 1;
}

duk_ret_t io_getfsize(duk_context* ctx) {
    const std::string name = resolve(ctx, duk_to_string(ctx, 0));
    long size = 0;
    {
        FileLock lock(ctx);
        FilePtr f(lock.held() ? lock.open(name, "rb") : nullptr);
        if (f && fseek(f.get(), 0, SEEK_END) == 0) {
            size = ftell(f.get());
            if (size < 0) size = 0;
        }
    }
    // Sizes past 2 GiB are answered whole rather than wrapped into 32 bits.
    duk_push_number(ctx, static_cast<double>(size));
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
        const std::string file = duk_to_string(ctx, 1);
        opt.stop = task_stop_test(js::taskOf(ctx, true));
        code = ftp_upload(opt, file);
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
            code = sftp_upload(opt, resolve(ctx, file.c_str()));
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
