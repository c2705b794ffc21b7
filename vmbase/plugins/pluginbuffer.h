// Byte buffer exchanged with plug-ins.
#pragma once
#include <cstdint>
#include <cstdlib>

// A heap record: `data` holds `length` bytes from malloc (null when length is 0).
// A record answered by StackTools::getBuffer belongs to the plug-in, which
// releases it with free_plugin_buffer.
struct PluginBuffer {
    int32_t length;
    uint8_t* data;
};

inline PluginBuffer* new_plugin_buffer() { return new PluginBuffer{0, nullptr}; }

inline void free_plugin_buffer(PluginBuffer* buffer) {
    if (!buffer) return;
    free(buffer->data);
    delete buffer;
}
