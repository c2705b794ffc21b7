// Fan-out of one stream of sample blocks to many consumer ports.
//
// A radio hub runs the device's stream loop on a thread of its own; a queue
// hub pops an existing CpxSampleQueue. The dispatch thread hands every input
// block to the ports (the block itself to the first port, deep copies to the
// others); the control thread forwards the ports' control messages towards
// the device and holds a stop back while another port is still active.
//
// The dispatch thread takes the list of ports that get a block under hubLock
// and makes the copies (with the helpers of a HubCopier) and pushes after
// it, under passLock, which a removal takes before hubLock: a port leaves
// the hub only between two passes.
//
// A port whose named queue was deleted leaves the hub at the next block. A
// queue hub over a named queue holds that queue; once it is deleted and the
// hub is the last to hold it (nobody can put a block in it any more), the
// hub ends its threads and lets go of it and of its output ports. It then
// answers like a hub that gets no samples, and takes no output.
//
// A full port queue misses the block; it is reported when it fills, and not
// again until it has taken a block, so that a consumer that reads no more
// (its task ended before it deleted its queue) costs one line. An end of the
// stream is never missed: the port is owed it and gets it once its queue has
// room, before any block of the next stream.
//
// Lock order: registry lock, then forwardLock, then passLock, then hubLock,
// then portLock, then a queue's own lock. Nothing waits on a queue while
// holding hubLock or passLock. Hubs live until the process ends.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/countingsemaphore.h"
#include "base/jstasksetobserver.h"
#include "base/stoppredicate.h"
#include "radio/streamcontrol.h"
#include "radio/streamhubport.h"
#include "sampledata/cpxblock.h"
#include "sampledata/iqqueue.h"

class RadioDevice;
class StreamHub;

// The record shared by the threads of one hub; part of the hub.
struct StreamHubParams {
    // Asks the threads to end: set when a queue hub's input is gone (under
    // hubLock, where addOutput looks at it) or when the hub's threads could
    // not all be started.
    std::atomic<bool> stop{false};
    std::atomic<bool> radioStarted{false};
    std::atomic<bool> dispatchStarted{false};
    std::atomic<bool> controlStarted{false};
    // Every thread of the hub has started.
    std::atomic<bool> threadsStarted{false};
    StreamHub* hub = nullptr;
    std::shared_ptr<RadioDevice> radio;
    // Set before the threads start; cleared (under hubLock) when a queue
    // hub's threads end and the queue goes.
    std::atomic<CpxSampleQueue*> input{nullptr};
    // The named queue whose sample queue is the input, when the hub reads
    // one; only the dispatch thread lets go of it.
    std::shared_ptr<IQQueue> inputOwner;
    StreamControlQueue* control = nullptr;
    std::vector<StreamHubPort*>* ports = nullptr;
    std::mutex* lock = nullptr;
    // Held while messages are passed towards the device, before hubLock.
    std::mutex* forwardLock = nullptr;
    // Under forwardLock: the passed messages that the device's control queue
    // had no room for yet, oldest first. Only the control thread waits for
    // room, one slice at a time and without forwardLock, while handingOver
    // is set (then nobody else pushes from the backlog); a removal adds to
    // it and never waits. A list, which takes no memory while empty: hubs
    // live until the process ends, and a queue hub never has a backlog.
    std::list<StreamControlMessage*>* backlog = nullptr;
    bool handingOver = false;
    // Held by the dispatch thread for a whole pass, by a removal of a port
    // before hubLock.
    std::mutex* passLock = nullptr;
    CountingSemaphore* semaphore = nullptr;
    float fullScale = 1.0f;
};

class StreamHub : public JSTaskSetObserver {
public:
    // A radio hub (only the registry makes them).
    explicit StreamHub(std::shared_ptr<RadioDevice> radio);
    // A queue hub over an existing queue, which the hub pops from then on.
    // A null control queue gives the hub one of its own.
    StreamHub(CpxSampleQueue* input, StreamControlQueue* control);
    // A queue hub over a named queue, which it holds (see above).
    explicit StreamHub(std::shared_ptr<IQQueue> input);
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    void taskStarted(int64_t tid, int64_t parentTid) override;
    void taskEnded(int64_t tid) override;
    virtual const char* getName();

    StreamHubPort* addPort(int64_t ownerTid);
    StreamHubPort* addPort(CpxSampleQueue* external, int64_t ownerTid);
    // What addOutput did.
    enum class OutputResult {
        Added,
        Ended,     // the hub's threads have ended: it feeds nobody
        OwnInput,  // the named queue is the hub's input
        FeedsInput,  // the named queue feeds the hub's input through other hubs
    };
    // An active port whose data queue is the named queue's (the port holds
    // it until it leaves); its name goes to `name`. A hub whose threads have
    // ended keeps no port, and a queue is never an output of the hub that
    // reads it (its blocks would go round for good). Outputs are added
    // through StreamHubRegistry::addOutput, which also refuses a queue that
    // feeds the input through other hubs (FeedsInput).
    OutputResult addOutput(std::shared_ptr<IQQueue> output, int64_t ownerTid, std::string& name);
    // When the hub reads `queue` and has not ended, appends the data queues
    // of its ports to `outputs`. Takes hubLock itself: the caller must not
    // hold it.
    void addOutputsOf(CpxSampleQueue* queue, std::vector<CpxSampleQueue*>& outputs);
    // Removes the port (the caller deletes it); true when it was found.
    bool removePort(const std::string& name);
    StreamHubPort* findPort(const std::string& name);
    int getPortCount();
    std::shared_ptr<RadioDevice> getRadio() const { return m_params.radio; }
    // Straight into the hub's control queue (the stop rule does not apply).
    // A radio hub's post waits while the queue is full, in slices between
    // which it asks the stop test (an empty one never gives up); once that
    // answers true the message is dropped. A queue hub's never waits.
    void postControl(StreamControlMessage* msg, const StopPredicate& stopTest = nullptr);

    bool isQueueHub() const { return !m_params.radio; }
    // The hub's threads were asked to end (its input is gone).
    bool hasEnded() const { return m_params.stop; }
    // Null once a queue hub's threads have ended (its input is let go).
    CpxSampleQueue* getInput() const { return m_params.input; }
    // Null once a queue hub's threads have ended (its control queue is freed).
    StreamControlQueue* getControl() const { return m_params.control; }

private:
    friend void hub_dispatch_data_thread(StreamHubParams* p);

    ~StreamHub() override = default;  // hubs are never destroyed
    // Points the threads' record at this hub's ports, locks, backlog and semaphore.
    void linkParams();
    void initQueueHub(CpxSampleQueue* input, StreamControlQueue* control);
    // Starts the dispatch and control threads and waits until both run. When
    // the second cannot start, the first is ended before the error goes on.
    void startThreads();
    // Ends the radio stream thread of a hub whose other threads did not start.
    void endRadioThread();
    // Removes the port of that name from the hub; null when none has it.
    StreamHubPort* takePort(const std::string& name);
    // Under hubLock: the control messages left in a removed port that pass.
    void takePending(StreamHubPort* gone, std::vector<StreamControlMessage*>& pass);
    // On the dispatch thread of a queue hub over a named queue, once it has
    // left its loop because the input is gone: ends the control thread,
    // drops the output ports, the input and the hub's own control queue.
    void endThreads();

    std::atomic<const char*> m_name{nullptr};  // radio hub: the device's key text
    std::string m_ownName;         // queue hub: its UUID, made on first use
    std::thread* m_dispatchThread = nullptr;
    std::thread* m_controlThread = nullptr;
    std::thread* m_radioThread = nullptr;
    bool m_ownControl = false;  // a queue hub that made its control queue
    std::mutex m_hubLock;
    std::mutex m_forwardLock;
    std::mutex m_passLock;
    std::vector<StreamHubPort*> m_ports;
    std::list<StreamControlMessage*> m_backlog;
    CountingSemaphore m_semaphore{0};
    StreamHubParams m_params;
};

void hub_radio_stream_thread(StreamHubParams* p);
void hub_dispatch_data_thread(StreamHubParams* p);
void hub_control_thread(StreamHubParams* p);

