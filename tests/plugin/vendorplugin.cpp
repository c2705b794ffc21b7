// A plug-in that needs a library of its own (libvendorlib.so), found in the
// plug-in's folder through the run path $ORIGIN. Its name comes from that
// library; it has no classes.
#include "plugins/pluginapi.h"

extern "C" const char* vendor_name();

namespace {

class VendorFactory : public PluginFactory {
public:
    const char* getName() override { return vendor_name(); }
    const char* getVersion() override { return "1.0"; }
    size_t getObjectCount() override { return 0; }
    const char* getObjectName(size_t) override { return nullptr; }
    PluginClass* createClass(const char*) override { return nullptr; }
};

}  // namespace

extern "C" PluginFactory* GetPluginFactory() {
    static VendorFactory factory;
    return &factory;
}
