#include "plugins/plugin.h"

#include <dlfcn.h>

namespace plugin_loader {

Plugin::Plugin(const std::string& path) : m_path(path) {
    // Imported classes keep pointers into the library for the life of the
    // process, so closing a handle must never unmap it.
    m_handle = dlopen(m_path.c_str(), RTLD_LAZY | RTLD_NODELETE);
    adopt();
}

Plugin::Plugin(const std::string& path, void* handle, bool owned) : m_path(path), m_handle(handle), m_owned(owned) {
    adopt();
}

void Plugin::adopt() {
    if (!m_handle) return;
    m_loaded = true;
    auto getFactory = reinterpret_cast<GetPluginFactoryFn>(dlsym(m_handle, "GetPluginFactory"));
    m_setTools = reinterpret_cast<SetToolsFn>(dlsym(m_handle, "setTools"));
    if (getFactory) m_factory = getFactory();
}

Plugin::~Plugin() {
    if (m_loaded && m_handle && m_owned) dlclose(m_handle);
}

}  // namespace plugin_loader
