// Memory for samples: the buffers of CpxBlock, CS16Block and FloatBlock
// records, file contents, and the work buffers of captures, streams and
// signal processing.
//
// All of them share one process-wide budget, so that scripts together cannot
// take the machine's memory: an allocation that would pass it fails like one
// the system refuses. The budget is half of the physical memory, or the size
// in ORVANTIS_SAMPLE_MEMORY (bytes, or a number followed by K, M or G for
// powers of 1024).
//
// Buffers of 64 KiB and more are mapped pages of their own. A freed one goes
// to a free list (bounded in count and bytes, returned to the system once it
// waited 1 s, by the next call or, in a process that allocates no more, by a
// thread that sleeps while the list is empty; counted in the budget: an
// allocation that needs the room empties the list first), from which the next
// request of the same size takes it back already mapped, so a stream of
// blocks of one size stops faulting pages in. From
// 4 MiB on, buffers lie on 2 MiB boundaries and ask for huge pages. A buffer
// in a free list is poisoned for AddressSanitizer, so that a use after its
// free is still reported.
#pragma once
#include <cstddef>
#include <cstdint>

// 64-byte aligned, zero-filled buffer of `bytes` bytes; null on failure, over
// the budget or for 0 bytes.
void* alloc_sample_buffer(size_t bytes);
// Aligned buffer (alignment: a power of two, at least 64) of `bytes` bytes;
// null on failure, over the budget or for 0 bytes. With `zero` false the
// contents are undefined (a recycled buffer holds what its last owner left):
// only for a caller that writes every byte a reader can see before it
// hands the buffer on.
void* alloc_sample_memory(size_t bytes, size_t alignment, bool zero);
// Frees a buffer of alloc_sample_buffer or alloc_sample_memory (null: nothing;
// memory of another origin is passed to free()).
void free_sample_buffer(void* buffer);

// The budget, and the bytes of the buffers in use (those in free lists not
// counted).
uint64_t sample_memory_budget();
uint64_t sample_memory_in_use();
// The bytes held in the free lists (counted in the budget as well).
uint64_t sample_memory_recycled();
// Replaces the budget (buffers already made stay).
void set_sample_memory_budget(uint64_t bytes);
// The byte count of a size text as ORVANTIS_SAMPLE_MEMORY takes it; 0 when
// the text is not such a size.
uint64_t parse_sample_memory_size(const char* text);
