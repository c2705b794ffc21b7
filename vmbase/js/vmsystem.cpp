/*
 * Process-wide singleton that every task shares. Its constructor creates the other registries and
 * publishes the version. Plug-in libraries are loaded into a name-keyed map guarded by
 * pluginMutex. A library is checked, probed, recorded under the lock, and then handed the stack
 * tools outside it. HTTP downloads and uploads go through libcurl with shared speed and stop
 * limits. The GPS receiver sits behind an atomic pointer that the fix provider reads at each call.
 * IPv4 interfaces are listed into caller-owned heap objects.
 */
#include "js/vmsystem.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/diag.h"
#include "base/standardoutput.h"
#include "js/buildinfo.h"
#include "js/hostextensions.h"
#include "js/sharedmapstore.h"
#include "js/urlredaction.h"
#include "plugins/pluginclass.h"
#include "plugins/sharedobjectfile.h"
#include "radio/radiodevicefactory.h"
#include "radio/streamhubregistry.h"
#include "sampledata/iqqueues.h"
#include "satellites/gpsdevice.h"
#include "satellites/gpsfixsource.h"

namespace {

// Two bytes above kHttpBodyLimit, so a body at the limit still has room for the zero written after
// it.
constexpr size_t kResponseBuffer = 262144;

// A malloc'd buffer of kResponseBuffer bytes and the count filled so far.
struct HttpResponse {
    char* data;
    size_t size;
};

// A cursor into the caller's bytes and the count not yet sent.
struct UploadSource {
    const char* pos;
    size_t left;
};

// Appends one chunk. Answering 0 when the body would pass kHttpBodyLimit makes libcurl stop with a
// write error. Example: 262000 held plus 200 arriving is 262200 > 262142, so the download fails.
size_t http_write(char* chunk, size_t size, size_t nmemb, void* userp) {
    HttpResponse* r = static_cast<HttpResponse*>(userp);
    size_t n = size * nmemb;
    if (r->size + n > kHttpBodyLimit) return 0;
    memcpy(r->data + r->size, chunk, n);
    r->size += n;
    return n;
}

// libcurl calls it at least once a second, also while nothing moves; a
// non-zero answer aborts the transfer.
int transfer_progress(void* userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // userp is the StopPredicate passed by reference to the perform methods, so it lives through
    // curl_easy_perform.
    const StopPredicate* stop = static_cast<const StopPredicate*>(userp);
    return (*stop)() ? 1 : 0;
}

// The limits every transfer has: a least speed, and the stop test.
void limit_transfer(CURL* curl, const StopPredicate& stop) {
    // With the header's values, a transfer ends after 30 seconds under 1024 bytes a second.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kTransferMinSpeed);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTransferSlowSeconds);
    // An empty predicate installs no callback. Otherwise NOPROGRESS must be 0, or libcurl never
    // calls XFERINFOFUNCTION.
    if (stop) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, transfer_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<StopPredicate*>(&stop));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
}

// Copies as much as libcurl asks for, up to what is left; returning 0 ends the body. Example: 5000
// left and 16384 asked copies 5000, and the next call returns 0.
size_t http_read(char* dest, size_t size, size_t nmemb, void* userp) {
    UploadSource* u = static_cast<UploadSource*>(userp);
    size_t want = size * nmemb;
    if (want == 0 || u->left == 0) return 0;
    size_t n = want < u->left ? want : u->left;
    memcpy(dest, u->pos, n);
    u->pos += n;
    u->left -= n;
    return n;
}

}  // namespace

// Function-local static: built once on the first call, with initialisation that C++11 makes
// thread-safe.
VMSystem& VMSystem::instance() {
    static VMSystem system;
    return system;
}

VMSystem::VMSystem() {
    // Process-wide registries that live until the process ends are created here.
    StreamHubRegistry::instance();
    IQQueues::instance();
    RadioDeviceFactory::instance();
    // Captures stamp their blocks with the fix of the system's GPS receiver.
    set_gps_fix_provider([] { return VMSystem::instance().getGPSFix(); });
    // Stores the first seven characters of kSourceRevision, in quotes, as "VERSION" in the shared
    // "System" map; a shorter revision is used whole.
    shared_map_get_store("System", true)->set("VERSION", "\"" + std::string(kSourceRevision).substr(0, 7) + "\"");
}

StackTools* VMSystem::getStackTools() { return host_extensions().stackTools; }

// Destroying the plug-in map closes every library.
VMSystem::~VMSystem() = default;

std::mutex& VMSystem::pluginMutex() {
    static std::mutex mutex;
    return mutex;
}

PluginFactory* VMSystem::openPlugin(const char* dir, const char* name, StackTools* tools) {
    // dir must end in '/': dir "/opt/p/" and name "radio" give "/opt/p/radio.so". A null dir or
    // name counts as empty.
    const std::string named = std::string(dir ? dir : "") + (name ? name : "") + ".so";
    // The file checked is the one loaded: by its path (a name the loader
    // would search for is the file it would find), and compared after.
    const plugin_loader::SharedObjectFile file(named);
    if (!file.ok()) {
        diag_err("Error loading plugin : %s\n", file.why().c_str());
        return nullptr;
    }
    const std::string& path = file.loaderPath();
    std::string error;
    // RTLD_LAZY: functions are bound on their first call.
    void* probe = file.open(RTLD_LAZY, &error);
    if (!probe) {
        diag_err("Error loading plugin : %s\n", error.c_str());
        return nullptr;
    }
    auto probeFactory = reinterpret_cast<GetPluginFactoryFn>(dlsym(probe, "GetPluginFactory"));
    // Without the export the library is not a plug-in; the probe handle is closed unless the file
    // keeps one for the name.
    if (!probeFactory) {
        if (!file.kept()) dlclose(probe);
        return nullptr;
    }
    // The factory getter is called once on the probe handle before the record is built; its result
    // is not used here.
    probeFactory();
    // The record keeps the probe's handle, instead of a handle opened again
    // for it with the probe's closed: the loader counts the library the
    // same, with two calls of the loader fewer (its calls run one at a time
    // in the process). A handle kept for the name stays open.
    auto record = std::make_unique<plugin_loader::Plugin>(path, probe, !file.kept());
    PluginFactory* factory = record->getFactory();
    SetToolsFn setTools = record->getSetTools();
    // On this path the record is destroyed on return, and nothing is entered in the map.
    if (!factory) return nullptr;
    file.keep(probe);
    std::unique_ptr<plugin_loader::Plugin> replaced;
    std::shared_ptr<ToolsGiven> given;
    {
        std::lock_guard<std::mutex> lock(pluginMutex());
        // operator[] makes an empty slot for a new name. A name loaded again has its old record
        // moved out, so that record is destroyed only after the lock is released.
        std::unique_ptr<plugin_loader::Plugin>& slot = m_plugins[name ? name : ""];
        replaced = std::move(slot);
        slot = std::move(record);
        if (setTools) {
            // The entry is keyed by the setter's address, so names that resolve to the same loaded
            // library share one entry and one lock.
            std::shared_ptr<ToolsGiven>& entry = m_toolsGiven[setTools];
            if (!entry) entry = std::make_shared<ToolsGiven>();
            given = entry;
        }
    }
    // Its library stays mapped (records keep theirs for good), and with it
    // the tools its setter was given.
    replaced.reset();
    // A library keeps the tools it was given while other tasks run its
    // methods: a library loaded again (the loader hands back the same one)
    // that already holds these tools is not given them a second time. A load
    // of it at the same time waits until they are given.
    if (given) {
        std::lock_guard<std::mutex> lock(given->lock);
        // Tools already given are not given again. If setTools throws, the exception is swallowed
        // and given->tools stays unchanged, so the next load tries again.
        if (given->tools != tools) {
            try {
                setTools(tools);
                given->tools = tools;
            } catch (...) {
            }
        }
    }
    return factory;
}

bool VMSystem::loadPluginLib(const char* dir, const char* name) {
    PluginFactory* factory = openPlugin(dir, name, getStackTools());
    if (!factory) return false;
    // Only the listing comes from the factory; the library was already filed by openPlugin.
    const char* libName = factory->getName();
    std::string listing = "loadPluginLib() Name = " + std::string(libName ? libName : "") +
                          "\n This library contains the following objects:\n";
    for (size_t i = 0; i < factory->getObjectCount(); i++) {
        const char* object = factory->getObjectName(i);
        // The version is the factory's, so every line shows the same one.
        const char* version = factory->getVersion();
        listing += " - plugin: " + std::string(object ? object : "") + " / Version [" +
                   std::string(version ? version : "") + "]\n";
    }
    fputs(listing.c_str(), stdout);
    StandardOutput::flush();
    return true;
}

// The library must be named as it was given to openPlugin, since that name is the map key.
PluginClass* VMSystem::importObject(const char* library, const char* className) {
    if (!library || !className) return nullptr;
    PluginFactory* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(pluginMutex());
        auto it = m_plugins.find(library);
        if (it == m_plugins.end()) return nullptr;
        factory = it->second->getFactory();
    }
    // createClass runs the library's code after the lock is released.
    return factory ? factory->createClass(className) : nullptr;
}

// Used space from f_bfree, which counts reserved blocks as free. Example: 1000 blocks with 250
// free gives 75. A null path, a failed statvfs or a zero size gives 0.
float VMSystem::getUsedSpacePercent(const char* path) {
    struct statvfs st;
    if (!path || statvfs(path, &st) != 0) return 0.0f;
    float total = static_cast<float>(st.f_blocks) * static_cast<float>(st.f_frsize);
    float freeBytes = static_cast<float>(st.f_bfree) * static_cast<float>(st.f_frsize);
    if (total <= 0.0f) return 0.0f;
    return 100.0f * (total - freeBytes) / total;
}

char* VMSystem::performHTTPRequest(const char* url, const char* postFields, long timeoutSec, long* length,
                                   const StopPredicate& stop) {
    // Prefix of the error lines below.
    static const char* sig = "char* VMSystem::performHTTPRequest(char*, char*, long int, long int*)";
    CURL* curl = curl_easy_init();
    if (!curl) return nullptr;
    HttpResponse resp{static_cast<char*>(malloc(kResponseBuffer)), 0};
    if (!resp.data) {
        curl_easy_cleanup(curl);
        return nullptr;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url);
    // POSTFIELDS turns the request into a POST, and libcurl reads the string during the perform
    // call; without it the request is a GET.
    if (postFields) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postFields);
    struct curl_slist* headers = curl_slist_append(nullptr, "User-Agent: Brontel 1.0");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, http_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resp);
    // Limits the whole transfer; in libcurl, 0 means no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSec);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    // Keeps libcurl from using signals for timeouts, which matters with several task threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    limit_transfer(curl, stop);
    CURLcode rc = curl_easy_perform(curl);
    // Each failure path frees the header list, the handle and the buffer. The URL is shown
    // redacted.
    if (rc != CURLE_OK) {
        fprintf(stderr, "%s error: unable to request data from [%s]\n", sig, redact_url(url).c_str());
        diag_err("%s\n", curl_easy_strerror(rc));
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        free(resp.data);
        return nullptr;
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Any status but 200, other 2xx codes included, gives null.
    if (code != 200) {
        free(resp.data);
        return nullptr;
    }
    // The write callback keeps size at most kHttpBodyLimit, so this byte lies inside the buffer.
    resp.data[resp.size] = '\0';
    if (length) *length = static_cast<long>(resp.size);
    return resp.data;
}

bool VMSystem::performHTTPUpload(const char* url, const void* data, size_t size,
                                 const StopPredicate& stop) {
    static const char* sig = "bool VMSystem::performHTTPUpload(char*, char*, size_t)";
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    // Holds the server's answer, printed only on a non-200 status.
    HttpResponse resp{static_cast<char*>(malloc(kResponseBuffer)), 0};
    if (!resp.data) {
        curl_easy_cleanup(curl);
        return false;
    }
    // A null data pointer sends an empty body whatever size says.
    UploadSource src{static_cast<const char*>(data), data ? size : 0};
    // An empty "Expect:" removes libcurl's default Expect: 100-continue, so the body is sent
    // without waiting for an interim reply.
    struct curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headers = curl_slist_append(headers, "User-Agent: Brontel 1.0");
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, http_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &src);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, http_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &resp);
    // The body length is told to the server before the body itself.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(src.left));
    // UPLOAD with an HTTP URL makes the request a PUT.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A server that never answers, or answers next to nothing, must not hang
    // the task for ever.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    limit_transfer(curl, stop);
    CURLcode rc = curl_easy_perform(curl);
    std::string shown = redact_url(url);
    bool ok = false;
    if (rc != CURLE_OK) {
        fprintf(stderr, "%s error: unable to submit data to [%s]\n", sig, shown.c_str());
        fprintf(stderr, "%s\n", curl_easy_strerror(rc));
    } else {
        // Terminated so the body can be printed as text below.
        resp.data[resp.size] = '\0';
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code == 200) {
            ok = true;
        } else {
            fprintf(stderr, "%s error: unable to submit data to [%s]\n", sig, shown.c_str());
            fprintf(stderr, "%s HTTP response code was %ld\n", sig, code);
            if (resp.size > 0) fprintf(stderr, "%s HTTP received string was %s\n", sig, resp.data);
        }
    }
    fflush(stderr);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    free(resp.data);
    return ok;
}

// Only 4800, 9600, 19200 and 38400 are accepted. Another rate, or a null port, returns early and
// leaves the current receiver in place.
void VMSystem::attachGPSDevice(const char* port, int baudrate) {
    speed_t speed;
    switch (baudrate) {
        case 4800: speed = B4800; break;
        case 9600: speed = B9600; break;
        case 19200: speed = B19200; break;
        case 38400: speed = B38400; break;
        default:
            diag_err("%s GPS baudrate [%d] not supported, ignored.\n", "void VMSystem::attachGPSDevice(char*, int)",
                     baudrate);
            return;
    }
    if (!port) return;
    // The old receiver is taken out of m_gps and deleted before the new one is built; between the
    // two, readers see null.
    delete m_gps.exchange(nullptr);
    m_gps = new GPSDevice(port, speed);
}

bool VMSystem::isGPSAvailable() {
    GPSDevice* gps = m_gps.load();
    return gps && gps->isRunning();
}

GpsFixRecord* VMSystem::getGPSFix() {
    GPSDevice* gps = m_gps.load();
    return gps ? gps->getFix() : nullptr;
}

// Returns a new vector even on failure (empty if getifaddrs fails); the caller deletes the vector
// and each entry. Only AF_INET addresses are listed, so an interface with two IPv4 addresses
// yields two entries and one without IPv4 yields none.
std::vector<NicInfo*>* VMSystem::getNetworkInterfaces() {
    auto* list = new std::vector<NicInfo*>();
    struct ifaddrs* ifs = nullptr;
    if (getifaddrs(&ifs) != 0) return list;
    for (struct ifaddrs* ifa = ifs; ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET) continue;
        char host[1025];
        if (getnameinfo(ifa->ifa_addr, sizeof(struct sockaddr_in), host, sizeof(host), nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        // If allocation fails, listing stops and the entries made so far are returned.
        NicInfo* nic = new (std::nothrow) NicInfo();
        if (!nic) break;
        snprintf(nic->name, sizeof(nic->name), "%s", ifa->ifa_name ? ifa->ifa_name : "");
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        if (fd >= 0) {
            struct ifreq req;
            memset(&req, 0, sizeof(req));
            strncpy(req.ifr_name, nic->name, IFNAMSIZ - 1);
            // If the ioctl fails, mac keeps the zeros from value-initialisation, and macText reads
            // "00:00:00:00:00:00".
            if (ioctl(fd, SIOCGIFHWADDR, &req) == 0) memcpy(nic->mac, req.ifr_hwaddr.sa_data, 6);
            close(fd);
        }
        snprintf(nic->ip, sizeof(nic->ip), "%s", host);
        snprintf(nic->macText, sizeof(nic->macText), "%02X:%02X:%02X:%02X:%02X:%02X", nic->mac[0], nic->mac[1],
                 nic->mac[2], nic->mac[3], nic->mac[4], nic->mac[5]);
        list->push_back(nic);
    }
    freeifaddrs(ifs);
    return list;
}

std::string getExecutablePath() {
    char buf[4096];
    memset(buf, 0, sizeof(buf));
    // readlink writes no terminator. The zeroed buffer and the size - 1 limit leave one in place.
    if (readlink("/proc/self/exe", buf, sizeof(buf) - 1) <= 0) return std::string();
    return std::string(buf);
}

// Example: "/opt/app/bin/vm" gives "/opt/app/bin". "/vm" gives "", since the slash is at index 0.
std::string getExecutableDirectory() {
    std::string path = getExecutablePath();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}
