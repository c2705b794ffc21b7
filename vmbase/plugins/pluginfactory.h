// The entry object of a plug-in library.
#pragma once
#include <cstddef>

class PluginClass;
class StackTools;

// Implemented by the library, which owns the object.
class PluginFactory {
public:
    virtual const char* getName() = 0;
    virtual const char* getVersion() = 0;
    virtual size_t getObjectCount() = 0;
    virtual const char* getObjectName(size_t index) = 0;
    // The class of that name (asked again on every import), or null.
    virtual PluginClass* createClass(const char* className) = 0;

protected:
    ~PluginFactory() = default;
};

// The symbols a library exports (extern "C"):
//   PluginFactory* GetPluginFactory();   required
//   void setTools(StackTools* tools);    optional, called once per load
using GetPluginFactoryFn = PluginFactory* (*)();
using SetToolsFn = void (*)(StackTools*);
