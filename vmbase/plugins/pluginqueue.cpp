/*
 * Wraps a shared IQQueue in a PluginQueue handle whose shared_ptr keeps the queue alive until the
 * handle is deleted; hold answers null for an empty pointer.
 */
#include "plugins/pluginqueue.h"

#include "sampledata/iqqueue.h"

namespace {

class HeldQueue : public PluginQueue {
public:
    explicit HeldQueue(std::shared_ptr<IQQueue> queue) : m_queue(std::move(queue)) {}
    CpxSampleQueue* samples() override { return m_queue->getSampleQueue(); }
    const char* getName() override { return m_queue->getName(); }

private:
    std::shared_ptr<IQQueue> m_queue;
};

}  // namespace

PluginQueue* PluginQueue::hold(std::shared_ptr<IQQueue> queue) {
    if (!queue) return nullptr;
    return new HeldQueue(std::move(queue));
}
