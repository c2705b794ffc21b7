/*
 * Copies each incoming sample block under a new id into a bounded queue, waiting in 50 ms slices
 * so the stop test can end the wait; the destructor frees the blocks still queued.
 */
#include "services/iqwidget.h"

#include <memory>

namespace {
constexpr int64_t kSliceMs = 50;

struct BlockFree {
    void operator()(CpxBlock* b) const { free_cpx_block(b); }
};
}  // namespace

IQWidget::IQWidget(int number, void* opaque) : m_number(number), m_opaque(opaque), m_queue("IQWidget", kCapacity) {}

IQWidget::~IQWidget() {
    while (CpxBlock* b = m_queue.tryPop()) free_cpx_block(b);
}

bool IQWidget::accept(const CpxBlock* block, const StopPredicate& stop) {
    if (!block) return false;
    std::unique_ptr<CpxBlock, BlockFree> copy(copy_cpx_block(block));
    if (!copy) return false;
    copy->id = next_block_id();
    while (!m_queue.pushFor(copy.get(), kSliceMs)) {
        if (stop && stop()) return false;
    }
    // The queue owns the copy from here on.
    copy.release();
    return true;
}
