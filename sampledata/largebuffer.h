// Sample buffers of whole files: 64-byte aligned like alloc_sample_buffer
// (freed with free_sample_buffer), but large ones are placed on huge pages
// so that filling them does not fault page by page.
#pragma once
#include <cstddef>

// Null on failure or 0 bytes. Without `zero` the contents are undefined.
void* alloc_large_buffer(size_t bytes, bool zero);
