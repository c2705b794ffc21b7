#include "sampledata/iqreader.h"

CpxBlock* new_reader_block(uint32_t n, int64_t position) {
    CpxBlock* b = new_cpx_block(n, 1);
    if (!b) return nullptr;
    b->id = 0;
    b->timestamp = position;
    return b;
}
