// What native code keeps in a heap out of the reach of scripts: hidden
// globals, and the identity of the heap.
#pragma once
#include <string>

#include "duktape.h"

namespace js {

// Hidden global names: two 0xFF bytes followed by the key, which script
// source cannot spell.
std::string hiddenKey(const char* key);
void putHiddenPointer(duk_context* ctx, const char* key, void* ptr);
void* getHiddenPointer(duk_context* ctx, const char* key);

// The identity of the heap that runs ctx, the same for all its threads.
const void* heapTag(duk_context* ctx);

}  // namespace js
