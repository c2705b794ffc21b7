#include "radio/streamhub.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/uuid.h"
#include "radio/hubcopier.h"

namespace {

constexpr uint32_t kHubControlCapacity = 10;
// Every wait of the hub's threads is cut in slices of this length so that
// they look at the stop flag.
constexpr int64_t kWaitSliceMs = 200;
// The first wait for room for an end owed to a port.
constexpr int64_t kOwedSliceMs = 5;
// The most threads that help the dispatch thread copy a block for its ports.
constexpr unsigned kCopyHelpers = 3;

const char* const kDispatchFn = "void hub_dispatch_data_thread(StreamHubParams*)";

std::string full_line(CpxSampleQueue* q) {
    const std::string name = q->getName();
    if (name.empty()) return std::string(kDispatchFn) + "() outQueue full\n";
    return std::string(kDispatchFn) + "() outQueue <<" + name + ">> full\n";
}

// Under forwardLock: the passed messages go behind those that wait already
// and, unless the control thread is handing one over, as many as there is
// room for go into the hub's control queue, in order, without waiting.
// A queue hub passes nothing (takePending and its control thread free every
// message), so its backlog stays empty and its control queue is not touched
// here, also once it is freed.
void pass_hub_control(StreamHubParams* p, const std::vector<StreamControlMessage*>& pass) {
    std::list<StreamControlMessage*>& backlog = *p->backlog;
    backlog.insert(backlog.end(), pass.begin(), pass.end());
    if (p->handingOver) return;
    while (!backlog.empty() && p->control->tryPush(backlog.front())) backlog.pop_front();
}

// The control thread: waits one slice at the most for room for the oldest
// waiting message, without forwardLock (a removal may add behind it
// meanwhile), then passes what fits. The device must get every one of them
// (a stop above all), so none is dropped. False when none waited.
bool forward_backlog(StreamHubParams* p) {
    StreamControlMessage* oldest;
    {
        std::lock_guard<std::mutex> forward(*p->forwardLock);
        if (p->backlog->empty()) return false;
        oldest = p->backlog->front();
        p->handingOver = true;
    }
    const bool pushed = p->control->pushFor(oldest, StreamHubPort::kPostSliceMs);
    std::lock_guard<std::mutex> forward(*p->forwardLock);
    p->handingOver = false;
    if (pushed) p->backlog->pop_front();
    pass_hub_control(p, {});
    return true;
}

}  // namespace

StreamHub::StreamHub(CpxSampleQueue* input, StreamControlQueue* control) {
    initQueueHub(input, control);
    startThreads();
}

StreamHub::StreamHub(std::shared_ptr<IQQueue> input) {
    initQueueHub(input->getSampleQueue(), nullptr);
    m_params.inputOwner = std::move(input);
    startThreads();
}

void StreamHub::linkParams() {
    m_params.hub = this;
    m_params.ports = &m_ports;
    m_params.lock = &m_hubLock;
    m_params.forwardLock = &m_forwardLock;
    m_params.backlog = &m_backlog;
    m_params.passLock = &m_passLock;
    m_params.semaphore = &m_semaphore;
}

void StreamHub::initQueueHub(CpxSampleQueue* input, StreamControlQueue* control) {
    linkParams();
    m_params.input = input;
    m_ownControl = control == nullptr;
    m_params.control = control ? control : new StreamControlQueue("", kHubControlCapacity);
    m_params.fullScale = 1.0f;
}

void StreamHub::startThreads() {
    try {
        m_dispatchThread = new std::thread(hub_dispatch_data_thread, &m_params);
    } catch (...) {
        if (m_ownControl) delete m_params.control;
        throw;
    }
    try {
        m_controlThread = new std::thread(hub_control_thread, &m_params);
    } catch (...) {
        // The hub goes with the error: its dispatch thread must not outlive
        // it. The thread ends at its next look at the stop flag.
        m_params.stop = true;
        m_dispatchThread->join();
        delete m_dispatchThread;
        m_dispatchThread = nullptr;
        if (m_ownControl) delete m_params.control;
        throw;
    }
    while (!m_params.dispatchStarted || !m_params.controlStarted) sleepMs(1);
    m_params.threadsStarted = true;
}

void StreamHub::taskStarted(int64_t, int64_t) {}

void StreamHub::taskEnded(int64_t tid) {
    StreamHubPort* gone = nullptr;
    std::lock_guard<std::mutex> forward(m_forwardLock);
    std::vector<StreamControlMessage*> pass;
    {
        std::lock_guard<std::mutex> between(m_passLock);
        std::lock_guard<std::mutex> lock(m_hubLock);
        for (auto it = m_ports.begin(); it != m_ports.end(); ++it) {
            if ((*it)->getOwnerTid() == tid) {
                gone = *it;
                m_ports.erase(it);
                break;
            }
        }
        if (gone) {
            takePending(gone, pass);
            m_semaphore.post();
        }
    }
    pass_hub_control(&m_params, pass);
    delete gone;
}

const char* StreamHub::getName() {
    if (m_name) return m_name;
    std::lock_guard<std::mutex> lock(m_hubLock);
    if (!m_name) {
        m_ownName = makeUuid();
        m_name = m_ownName.c_str();
    }
    return m_name;
}

StreamHubPort* StreamHub::addPort(int64_t ownerTid) { return addPort(nullptr, ownerTid); }

StreamHubPort* StreamHub::addPort(CpxSampleQueue* external, int64_t ownerTid) {
    StreamHubPort* port = new StreamHubPort(&m_semaphore, this, external, m_params.fullScale);
    if (ownerTid >= 0) port->setOwnerTask(ownerTid);
    std::lock_guard<std::mutex> lock(m_hubLock);
    m_ports.push_back(port);
    return port;
}

StreamHub::OutputResult StreamHub::addOutput(std::shared_ptr<IQQueue> output, int64_t ownerTid, std::string& name) {
    // The input is set before the threads start and cleared only once they
    // end, which the check under hubLock below sees.
    if (output->getSampleQueue() == m_params.input) return OutputResult::OwnInput;
    StreamHubPort* port = new StreamHubPort(&m_semaphore, this, output->getSampleQueue(), m_params.fullScale);
    port->holdOutput(std::move(output));
    if (ownerTid >= 0) port->setOwnerTask(ownerTid);
    port->setActive(1);
    {
        std::lock_guard<std::mutex> lock(m_hubLock);
        // A hub whose threads ended feeds nobody: it keeps no output.
        if (!m_params.stop) {
            name = port->getName();
            m_ports.push_back(port);
            return OutputResult::Added;
        }
    }
    delete port;
    return OutputResult::Ended;
}

void StreamHub::addOutputsOf(CpxSampleQueue* queue, std::vector<CpxSampleQueue*>& outputs) {
    std::lock_guard<std::mutex> lock(m_hubLock);
    if (m_params.stop || m_params.input != queue) return;
    for (StreamHubPort* port : m_ports) outputs.push_back(port->getDataQueue());
}

bool StreamHub::removePort(const std::string& name) { return takePort(name) != nullptr; }

StreamHubPort* StreamHub::takePort(const std::string& name) {
    std::lock_guard<std::mutex> forward(m_forwardLock);
    std::vector<StreamControlMessage*> pass;
    StreamHubPort* gone;
    {
        std::lock_guard<std::mutex> between(m_passLock);
        std::lock_guard<std::mutex> lock(m_hubLock);
        auto it =
            std::find_if(m_ports.begin(), m_ports.end(), [&](StreamHubPort* p) { return p->getName() == name; });
        if (it == m_ports.end()) return nullptr;
        gone = *it;
        m_ports.erase(it);
        takePending(gone, pass);
        m_semaphore.post();
    }
    pass_hub_control(&m_params, pass);
    return gone;
}

void StreamHub::endThreads() {
    std::vector<StreamHubPort*> outputs;
    {
        std::lock_guard<std::mutex> forward(m_forwardLock);
        std::lock_guard<std::mutex> between(m_passLock);
        std::lock_guard<std::mutex> lock(m_hubLock);
        m_params.stop = true;
        // The outputs go with the input; a port made by another holder
        // stays for that holder to remove.
        for (auto it = m_ports.begin(); it != m_ports.end();) {
            if ((*it)->holdsOutput()) {
                outputs.push_back(*it);
                it = m_ports.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The control thread sees the stop at once.
    m_semaphore.post();
    for (StreamHubPort* port : outputs) delete port;
    m_controlThread->join();
    delete m_controlThread;
    m_controlThread = nullptr;
    // The hub stays for good; what it no longer uses goes. A post sees the
    // stop flag under hubLock and never reaches the freed queue. A hub over
    // a named queue always made its control queue itself.
    StreamControlQueue* control;
    {
        std::lock_guard<std::mutex> lock(m_hubLock);
        control = m_params.control;
        m_params.control = nullptr;
        m_params.input = nullptr;
    }
    drain_stream_control(control);
    delete control;
    // The named queue and the blocks left in it are freed here.
    m_params.inputOwner.reset();
    m_dispatchThread->detach();
    delete m_dispatchThread;
    m_dispatchThread = nullptr;
}

void StreamHub::takePending(StreamHubPort* gone, std::vector<StreamControlMessage*>& pass) {
    // A consumer stops its port and removes it at once: the messages that the
    // control thread has not taken yet get their pass here, under the same
    // rule, before the port (and its control queue) is deleted.
    while (StreamControlMessage* m = gone->popControl()) {
        bool othersActive = false;
        for (StreamHubPort* other : m_ports)
            if (other->isActive()) othersActive = true;
        if (isQueueHub() || ((m->flags & STREAM_STOP) && othersActive))
            free_stream_control_message(m);
        else
            pass.push_back(m);
    }
}

StreamHubPort* StreamHub::findPort(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_hubLock);
    for (StreamHubPort* p : m_ports)
        if (p->getName() == name) return p;
    return nullptr;
}

int StreamHub::getPortCount() {
    std::lock_guard<std::mutex> lock(m_hubLock);
    return static_cast<int>(m_ports.size());
}

void StreamHub::postControl(StreamControlMessage* msg, const StopPredicate& stopTest) {
    if (!msg) return;
    if (isQueueHub()) {
        // Nothing reads a queue hub's control queue but its own control
        // thread, which drains it: never wait on it. Once that thread has
        // ended the message has nowhere to go (and the queue may be freed).
        std::unique_lock<std::mutex> lock(m_hubLock);
        if (m_params.stop || !m_params.control->tryPush(msg)) {
            lock.unlock();
            free_stream_control_message(msg);
            return;
        }
    } else {
        // The device takes nothing while it is busy or stuck: a stop ends
        // this wait.
        while (!m_params.control->pushFor(msg, StreamHubPort::kPostSliceMs)) {
            if (stopTest && stopTest()) {
                free_stream_control_message(msg);
                return;
            }
        }
    }
    m_semaphore.post();
}

// ---- threads --------------------------------------------------------------

namespace {

// The input's named queue was deleted and the hub holds it alone: nobody can
// put a block in it any more. Asked while the input is empty.
bool input_abandoned(StreamHubParams* p, CpxSampleQueue* input) {
    if (!p->inputOwner || !p->threadsStarted || !p->inputOwner->isDeleted()) return false;
    if (p->inputOwner.use_count() != 1) return false;
    // What the last other holder pushed before it let go is seen here.
    std::atomic_thread_fence(std::memory_order_acquire);
    return input->isEmpty();
}

// The dispatch thread's lists of one pass, kept from pass to pass.
struct PassLists {
    // The second to the last port that take part in the pass, in port
    // order, their data queues and what became of their copies.
    std::vector<StreamHubPort*> others;
    std::vector<CpxSampleQueue*> otherQueues;
    std::vector<HubCopier::Outcome> outcomes;
    // The names of the ports whose named queue was deleted.
    std::vector<std::string> leaving;
};

// Under hubLock: a port that owes ends of earlier streams gets them first;
// while it still owes one it takes no block (it would come before the end),
// and an end it misses is owed too. True when the port owes nothing now.
bool settle_ends(StreamHubPort* port) { return !port->owesEnd() || port->payEnds(); }

// The port missed the block: an end is owed to it. The first miss after a
// block it took is reported and the others counted, so that a consumer that
// reads no more (its task ended, its queue still there) costs one line, not
// one for every block.
void note_missed(StreamHubPort* port, bool eos, bool report) {
    if (eos) port->oweEnd();
    if (report) port->missedFull([port] { return full_line(port->getDataQueue()); });
}

// One pass: hands the block to the ports that take part and gives the names
// of the ports whose named queue was deleted (they get nothing). Answers
// whether a port still owes an end after the pass.
bool dispatch_block(StreamHubParams* p, CpxBlock* block, HubCopier& copier, PassLists& lists) {
    const bool eos = block->length == 0;
    std::lock_guard<std::mutex> pass(*p->passLock);
    StreamHubPort* first = nullptr;
    bool firstActive = false;
    bool firstSettled = true;
    bool owing = false;
    lists.others.clear();
    lists.otherQueues.clear();
    {
        std::lock_guard<std::mutex> lock(*p->lock);
        for (StreamHubPort* port : *p->ports) {
            if (port->outputDeleted()) {
                lists.leaving.push_back(port->getName());
                continue;
            }
            const bool settled = settle_ends(port);
            if (!first) {
                first = port;
                firstActive = port->isActive();
                firstSettled = settled;
            } else if (eos || port->isActive()) {
                if (settled) {
                    lists.others.push_back(port);
                    lists.otherQueues.push_back(port->getDataQueue());
                } else {
                    note_missed(port, eos, true);
                }
            }
            if (!settled) owing = true;
        }
    }
    // The copies and pushes are made after hubLock; passLock keeps the
    // ports (and their queues) in the hub meanwhile.
    if (!first || (!firstActive && !eos && lists.others.empty())) {
        free_cpx_block(block);
        return owing;
    }
    if (!block->floatdata && !do_cs16_to_f32(block)) {
        // Consumers get float samples only.
        free_cpx_block(block);
        return owing;
    }
    // Never wait on a consumer's queue: a full queue misses the block.
    copier.deliver(block, lists.otherQueues, lists.outcomes);
    for (size_t i = 0; i < lists.others.size(); i++) {
        if (lists.outcomes[i] == HubCopier::kPushed) {
            lists.others[i]->tookBlock();
        } else {
            note_missed(lists.others[i], eos, lists.outcomes[i] == HubCopier::kQueueFull);
            if (eos) owing = true;
        }
    }
    if (firstActive || eos) {
        if (firstSettled && first->getDataQueue()->tryPush(block)) {
            first->tookBlock();
            return owing;
        }
        note_missed(first, eos, firstActive);
        if (eos) owing = true;
    }
    free_cpx_block(block);
    return owing;
}

// While no block comes: the ends owed are handed over as the queues make
// room. True while a port still owes one.
bool settle_owed_ends(StreamHubParams* p) {
    std::lock_guard<std::mutex> pass(*p->passLock);
    std::lock_guard<std::mutex> lock(*p->lock);
    bool owing = false;
    for (StreamHubPort* port : *p->ports)
        if (!settle_ends(port)) owing = true;
    return owing;
}

}  // namespace

void hub_dispatch_data_thread(StreamHubParams* p) {
    p->dispatchStarted = true;
    bool inputGone = false;
    {
        CpxSampleQueue* input = p->input;
        PassLists lists;
        // A few threads make the copies of one block together; they end
        // with this thread's loop.
        const unsigned cores = std::thread::hardware_concurrency();
        HubCopier copier(std::min(kCopyHelpers, cores > 1 ? cores / 2 : 1u));
        // While a port owes an end, the input is waited for in shorter
        // slices, growing back to the usual one, so that the end follows
        // soon after its consumer makes room.
        bool owing = false;
        int64_t slice = kWaitSliceMs;
        while (!p->stop) {
            CpxBlock* block = input->popFor(owing ? slice : kWaitSliceMs);
            if (!block) {
                if (owing) {
                    owing = settle_owed_ends(p);
                    slice = std::min(kWaitSliceMs, slice * 2);
                }
                if (input_abandoned(p, input)) {
                    inputGone = true;
                    break;
                }
                continue;
            }
            lists.leaving.clear();
            const bool owedBefore = owing;
            owing = dispatch_block(p, block, copier, lists);
            if (owing && !owedBefore) slice = kOwedSliceMs;
            // The named queue of a leaving port, and its blocks, are freed
            // once nobody else holds it.
            for (const std::string& name : lists.leaving) delete p->hub->takePort(name);
        }
    }
    if (inputGone) p->hub->endThreads();
}

void hub_control_thread(StreamHubParams* p) {
    p->controlStarted = true;
    const bool queueHub = !p->radio;
    std::vector<StreamControlMessage*> pass;
    while (!p->stop) {
        // While older messages wait for the device no port's message is
        // taken (a port's posts wait meanwhile).
        if (forward_backlog(p)) continue;
        if (!p->semaphore->waitFor(1, kWaitSliceMs)) continue;
        // The messages are taken under hubLock and pushed towards the device
        // after it: the device's loop may itself wait for the dispatch thread
        // (its end-of-stream block), which needs hubLock. forwardLock keeps
        // the messages of every pass in order.
        std::lock_guard<std::mutex> forward(*p->forwardLock);
        std::unique_lock<std::mutex> lock(*p->lock);
        std::vector<StreamHubPort*>& ports = *p->ports;
        pass.clear();
        if (ports.empty()) {
            if (!queueHub) {
                StreamControlMessage* m = new_stream_control_message(STREAM_STOP);
                if (m) pass.push_back(m);
            }
        } else {
            for (StreamHubPort* port : ports) {
                StreamControlMessage* m = port->popControl();
                if (!m) continue;
                if (m->flags & STREAM_STOP) {
                    bool othersActive = false;
                    for (StreamHubPort* other : ports)
                        if (other != port && other->isActive()) othersActive = true;
                    if (othersActive) {
                        free_stream_control_message(m);
                        continue;
                    }
                }
                if (queueHub)
                    free_stream_control_message(m);
                else
                    pass.push_back(m);
            }
        }
        lock.unlock();
        pass_hub_control(p, pass);
        // A queue hub has no device: its control queue has no other reader.
        if (queueHub) drain_stream_control(p->control);
    }
}
