// The process-wide system object shared by every task.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/stoppredicate.h"
#include "plugins/plugin.h"
#include "satellites/gpsfixrecord.h"

class PluginClass;
class StackTools;

// One IPv4 address of a network interface (made with new; the caller deletes it).
struct NicInfo {
    unsigned char mac[6];
    char ip[1024];
    char name[1024];
    char macText[1024];
};

class GPSDevice;

class VMSystem {
public:
    static VMSystem& instance();

    void setVerbose(bool v) { m_verbose = v; }
    bool isVerbose() const { return m_verbose; }
    void setTiming(bool t) { m_timing = t; }
    bool isTiming() const { return m_timing; }

    float getUsedSpacePercent(const char* path);

    // Every transfer ends when `stop` answers true (looked at about once a
    // second) and when it moves less than kTransferMinSpeed bytes a second
    // for kTransferSlowSeconds.
    //
    // Downloads the URL whole (GET, or POST with postFields). The result is
    // zero-terminated, from malloc, owned by the caller; null on failure.
    char* performHTTPRequest(const char* url, const char* postFields, long timeoutSec, long* length,
                             const StopPredicate& stop = nullptr);
    // Sends the bytes as an HTTP PUT; true only on status 200.
    bool performHTTPUpload(const char* url, const void* data, size_t size,
                           const StopPredicate& stop = nullptr);

    void attachGPSDevice(const char* port, int baudrate);
    bool isGPSAvailable();
    GpsFixRecord* getGPSFix();

    std::vector<NicInfo*>* getNetworkInterfaces();

    // Plug-in libraries. openPlugin opens dir + name + ".so" (no separator is
    // added), files it under name and hands it the stack tools; it answers the
    // library's factory or null. loadPluginLib also lists the library's classes.
    // Loads of several tasks run at once: no lock is held while the loader
    // runs or the library's code does, except that a library's tools are
    // given once, and its other loads wait for that.
    PluginFactory* openPlugin(const char* dir, const char* name, StackTools* tools);
    bool loadPluginLib(const char* dir, const char* name);
    // The class from the library loaded under that name, or null.
    PluginClass* importObject(const char* library, const char* className);
    // The stack tools of the program (see HostExtensions), or null.
    StackTools* getStackTools();
    // Guards the plug-in map and the plug-in class map, for every task.
    static std::mutex& pluginMutex();

private:
    VMSystem();
    ~VMSystem();
    std::map<std::string, std::unique_ptr<plugin_loader::Plugin>> m_plugins;
    // The tools a library's setter was given; its lock is held while they
    // are given. Found under pluginMutex.
    struct ToolsGiven {
        std::mutex lock;
        StackTools* tools = nullptr;
    };
    std::map<SetToolsFn, std::shared_ptr<ToolsGiven>> m_toolsGiven;
    bool m_verbose = true;
    bool m_timing = false;
    // The GPS receiver, set by main before the first task. Never deleted at
    // exit: its reader runs until the process ends.
    std::atomic<GPSDevice*> m_gps{nullptr};
};

// Path of the program's own executable (from /proc/self/exe), or "".
std::string getExecutablePath();
// Directory of the program's own executable, or "".
std::string getExecutableDirectory();

// The size limit of a download body (bytes).
constexpr size_t kHttpBodyLimit = 262142;
// The least speed of a transfer (bytes a second) and how long it may stay below it.
constexpr long kTransferMinSpeed = 1024;
constexpr long kTransferSlowSeconds = 30;
