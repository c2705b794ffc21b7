// The operations plug-in methods use on the engine's value stack. One object
// for the process (held by VMSystem), handed to every library by "setTools".
#pragma once
#include "base/fftwmt.h"
#include "duktape.h"
#include "plugins/pluginbuffer.h"
#include "plugins/pluginqueue.h"
#include "sampledata/cpxblock.h"

// Every operation but getQueue and getFFTPlanManager takes the context of the
// calling native function and runs on its thread. The get operations with an
// index throw "Invalid stack request from plugin" for an index at or above the
// stack count; negative indices count from the top.
class StackTools {
public:
    // Throws the message as a plain string; without one, the value on top.
    [[noreturn]] virtual void throwError(duk_context* ctx, const char* message);
    virtual int getTop(duk_context* ctx);
    virtual double getNumber(duk_context* ctx, int index);
    virtual void pushNumber(duk_context* ctx, double value);
    virtual int getInt(duk_context* ctx, int index);
    virtual void pushInt(duk_context* ctx, int value);
    virtual bool getBoolean(duk_context* ctx, int index);
    virtual void pushBoolean(duk_context* ctx, bool value);
    // The text belongs to the engine; null when the value is not a string.
    virtual const char* getString(duk_context* ctx, int index);
    virtual void pushString(duk_context* ctx, const char* text);
    // The block of an "IQData" argument as float samples (null when it has
    // none). It stays the IQData's: read or change it, never free or keep it.
    virtual CpxBlock* getIQData(duk_context* ctx, int index);
    // Pushes a new "IQData" holding a copy of channel 0; the block stays the caller's.
    virtual void pushIQData(duk_context* ctx, CpxBlock* block);
    // A copy of a buffer argument; the caller frees it (free_plugin_buffer).
    virtual PluginBuffer* getBuffer(duk_context* ctx, int index);
    // Pushes a fixed buffer with a copy of the bytes; the record stays the caller's.
    virtual void pushBuffer(duk_context* ctx, PluginBuffer* buffer);
    // The native instance of this plug-in object (null when this is not one).
    virtual void* getThisPointer(duk_context* ctx);
    // A handle on a named queue, created when asked; null when absent. The
    // handle keeps the queue alive until the plug-in releases it.
    virtual PluginQueue* getQueue(const char* name, bool create);
    virtual FFTWMT* getFFTPlanManager();

private:
    void checkIndex(duk_context* ctx, int index);
};
