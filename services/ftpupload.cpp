/*
 * Uploads one local file over FTP with a libcurl easy handle. The file is checked with stat for
 * its size, opened for reading, and streamed to the server with fread as libcurl's read callback.
 * The URL joins the host, the folder with one leading slash removed and the file's base name, each
 * path part escaped separately. The handle and the file are owned by unique_ptrs, so every return
 * releases them. An optional stop predicate is polled from libcurl's progress callback.
 */
#include "services/ftpupload.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "base/diag.h"
#include "services/httprequest.h"

namespace {

// Used both for the connect time-out and, in milliseconds, for the wait for the server to connect
// back in active mode.
constexpr long kConnectSeconds = 10;
// A transfer slower than 1 byte/s for 30 s has stalled.
constexpr long kStallSeconds = 30;

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

// A nonzero answer makes libcurl abort the transfer. userp is the address of opt.stop, which
// outlives curl_easy_perform.
int stop_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const StopPredicate* stop = static_cast<const StopPredicate*>(userp);
    return (*stop && (*stop)()) ? 1 : 0;
}

// "dir/a.txt" gives "a.txt"; a name without slashes is returned whole.
std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Each part between slashes escaped, the slashes kept.
std::string escape_path(CURL* curl, const std::string& path) {
    std::string out;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty()) {
            char* e = curl_easy_escape(curl, part.data(), static_cast<int>(part.size()));
            if (e) out += e;
            curl_free(e);
        }
        if (slash == std::string::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

}  // namespace

int ftp_upload(const FtpUploadOptions& opt, const std::string& file) {
    if (file.empty()) return kFtpEmptyName;
    struct stat st;
    // stat supplies the size libcurl announces to the server. A failure of either stat or fopen
    // answers kFtpNoFile.
    if (stat(file.c_str(), &st) != 0) return kFtpNoFile;
    std::unique_ptr<FILE, FileCloser> in(fopen(file.c_str(), "rb"));
    if (!in) return kFtpNoFile;

    curl_init_once();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return kFtpTransferFailed;
    CURL* c = curl.get();

    std::string folder = opt.folder;
    if (!folder.empty() && folder[0] == '/') folder.erase(0, 1);
    std::string url = "ftp://" + opt.host + "/";
    if (!folder.empty()) url += escape_path(c, folder) + "/";
    url += escape_path(c, base_name(file));

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, opt.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, opt.password.c_str());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, fread);
    curl_easy_setopt(c, CURLOPT_READDATA, in.get());
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    // Null leaves libcurl in passive mode; "-" makes it use active mode with its default local
    // address.
    curl_easy_setopt(c, CURLOPT_FTPPORT, opt.passive ? nullptr : "-");
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, kConnectSeconds * 1000);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, kStallSeconds);
    // Progress callbacks are switched on only when a stop predicate is set. The const_cast only
    // fits the void* slot, since stop_progress reads the predicate as const.
    if (opt.stop) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, stop_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<StopPredicate*>(&opt.stop));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLcode rc = curl_easy_perform(c);
    // Any libcurl failure, including a stop through the progress callback, answers
    // kFtpTransferFailed.
    if (rc != CURLE_OK) {
        diag_err("curl_easy_perform() failed: %s\n", curl_easy_strerror(rc));
        return kFtpTransferFailed;
    }
    return 1;
}
