// One script class offered by a plug-in library.
#pragma once
#include <cstddef>

class IPobaltineEnv;

// Implemented by the library, which owns the object. The host calls only
// getClassName, createInstance, destroyInstance and registerMethods; the other
// operations are the library's own and keep their places in the table.
class PluginClass {
public:
    virtual const char* getDescription() = 0;
    // Name of the global constructor and of the prototype's "className".
    virtual const char* getClassName() = 0;
    virtual size_t getMethodCount() = 0;
    virtual const char* getMethodName(size_t index) = 0;
    // A new native instance for a new script object.
    virtual void* createInstance(IPobaltineEnv* env) = 0;
    // Releases an instance made by createInstance (called by the finalizer).
    virtual void destroyInstance(void* instance) = 0;
    // Adds the methods to the prototype on top of the stack (IPobaltineEnv::addMethod).
    virtual void registerMethods(IPobaltineEnv* env) = 0;

protected:
    ~PluginClass() = default;
};
