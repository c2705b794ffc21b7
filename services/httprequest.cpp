/*
 * Performs one blocking HTTP GET or POST with a fresh libcurl easy handle and collects the body
 * into a fixed malloc'd buffer through a write callback. The buffer, handle and header list are
 * held by unique_ptrs and freed on every early return. Only a 200 answer releases the buffer to
 * the caller, zero-terminated.
 */
#include "services/httprequest.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/diag.h"

namespace {

constexpr size_t kBufferSize = 262144;
// Two bytes short of the buffer, which leaves room for the terminating zero after the largest
// body.
constexpr size_t kMaxBody = 262142;

struct Body {
    char* data;
    size_t size;
};

size_t append_chunk(char* chunk, size_t size, size_t count, void* userdata) {
    Body* body = static_cast<Body*>(userdata);
    const size_t n = size * count;
    // size never exceeds kMaxBody, so the subtraction cannot wrap. For example, with 262000 bytes
    // held, a 200-byte chunk gives 200 > 142 and is refused.
    if (n > kMaxBody - body->size) return 0;  // refusing the chunk aborts the transfer
    memcpy(body->data + body->size, chunk, n);
    body->size += n;
    return n;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};

}  // namespace

void curl_init_once() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until the single curl_global_init has run.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

char* http_request(const char* url, const char* postFields, size_t* length) {
    curl_init_once();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return nullptr;
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(malloc(kBufferSize)));
    if (!buffer) return nullptr;
    Body body{buffer.get(), 0};
    // The header list must live until curl_easy_perform returns, since the handle keeps only its
    // pointer.
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "User-Agent: Pellmote 1.0"));

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url);
    if (postFields) curl_easy_setopt(c, CURLOPT_POSTFIELDS, postFields);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_chunk);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 2L);
    curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // Threads of other tasks transfer at the same time: no SIGALRM for the
    // resolver's time-out.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        diag_err("%s error: unable to request data from [%s]\n", "char* http_request(char*, char*)", url ? url : "");
        diag_err("%s\n", curl_easy_strerror(rc));
        return nullptr;
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // A non-200 status returns null without any message.
    if (code != 200) return nullptr;
    // This index is in range, because size is at most kMaxBody, which is below kBufferSize.
    body.data[body.size] = '\0';
    if (length) *length = body.size;
    // Ownership passes to the caller, who must free() the buffer.
    return buffer.release();
}
