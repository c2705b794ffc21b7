// One loaded plug-in library.
#pragma once
#include <string>

#include "plugins/pluginfactory.h"

namespace plugin_loader {

class Plugin {
public:
    // Opens the library and asks it for its factory.
    explicit Plugin(const std::string& path);
    // Keeps a handle of the library opened already (closed by the record
    // when `owned`) and asks the library for its factory.
    Plugin(const std::string& path, void* handle, bool owned);
    // Closes the library handle.
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& getPath() const { return m_path; }
    bool isLoaded() const { return m_loaded; }
    PluginFactory* getFactory() const { return m_factory; }
    // The library's "setTools", or null when it exports none.
    SetToolsFn getSetTools() const { return m_setTools; }

private:
    // Asks the library of m_handle for its functions and its factory.
    void adopt();

    std::string m_path;
    void* m_handle = nullptr;
    bool m_loaded = false;
    bool m_owned = true;
    PluginFactory* m_factory = nullptr;
    SetToolsFn m_setTools = nullptr;
};

}  // namespace plugin_loader
