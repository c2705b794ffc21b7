// What the radio layer takes from above it through small interfaces: task
// names from the task directory, the GPS fix from the installed provider.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/taskdirectory.h"
#include "radio/capturepolicy.h"
#include "radio/radiodevice.h"
#include "radio/streamhub.h"
#include "satellites/gpsfixsource.h"

namespace {

// Knows one task only: tid 7 is named "worker"; any other tid answers false and leaves the name
// untouched.
class FakeDirectory : public TaskDirectory {
public:
    bool taskName(int64_t tid, std::string& name) override {
        if (tid != 7) return false;
        name = "worker";
        return true;
    }
};

// Installs a directory for one test and puts the old one back.
class DirectoryScope {
public:
    // Saves the installed directory before installing d and reinstalls it in the destructor, so
    // later tests see the old one even when an assertion leaves the test early.
    explicit DirectoryScope(TaskDirectory* d) : m_old(TaskDirectory::get()) { TaskDirectory::install(d); }
    ~DirectoryScope() { TaskDirectory::install(m_old); }

private:
    TaskDirectory* m_old;
};

// The same for the GPS fix provider.
class ProviderScope {
public:
    explicit ProviderScope(GpsFixProvider p) : m_old(gps_fix_provider()) { set_gps_fix_provider(p); }
    ~ProviderScope() { set_gps_fix_provider(m_old); }

private:
    GpsFixProvider m_old;
};

// Returns a malloc'd copy of the record, so the fix outlives the provider lambda's temporary
// argument.
GpsFixRecord* copy_fix(const GpsFixRecord& f) {
    GpsFixRecord* r = static_cast<GpsFixRecord*>(malloc(sizeof(GpsFixRecord)));
    *r = f;
    return r;
}

}  // namespace

TEST(StreamHubPort, OwnerNameComesFromTheTaskDirectory) {
    FakeDirectory directory;
    DirectoryScope scope(&directory);
    // Hubs live until the process ends.
    StreamHub* hub = new StreamHub(new CpxSampleQueue("in", 10), nullptr);

    // Tid 7 is known to the directory, so the port's data queue is named "Samples:" followed by
    // "worker".
    StreamHubPort* named = hub->addPort(7);
    EXPECT_EQ(named->getOwnerTid(), 7);
    EXPECT_EQ(named->getDataQueue()->getName(), "Samples:worker");

    // Tid 8 gets false from the directory: the queue name stays empty.
    StreamHubPort* unknown = hub->addPort(8);
    EXPECT_EQ(unknown->getOwnerTid(), 8);
    EXPECT_EQ(unknown->getDataQueue()->getName(), "");

    // Each port is removed from the hub by name before it is deleted; the hub itself is never
    // deleted.
    for (StreamHubPort* p : {named, unknown}) {
        ASSERT_TRUE(hub->removePort(p->getName()));
        delete p;
    }
}

TEST(StreamHubPort, NoDirectoryLeavesTheNamesEmpty) {
    // Installing nullptr means no directory at all, not a directory that knows no task.
    DirectoryScope scope(nullptr);
    StreamHub* hub = new StreamHub(new CpxSampleQueue("in", 10), nullptr);
    StreamHubPort* p = hub->addPort(7);
    EXPECT_EQ(p->getDataQueue()->getName(), "");
    ASSERT_TRUE(hub->removePort(p->getName()));
    delete p;
}

TEST(RadioDevice, StampGpsTakesTheInstalledFix) {
    struct Case {
        const char* what;
        GpsFixProvider provider;
        bool stamped;
    };
    // Only the first case stamps; a false fix flag, a null record and no provider all leave the
    // block unstamped.
    const Case cases[] = {
        {"a fix", [] { return copy_fix({true, 48.1, 11.5, 520.0, 0.0, 0.0}); }, true},
        {"a record without a fix", [] { return copy_fix({false, 48.1, 11.5, 520.0, 0.0, 0.0}); }, false},
        {"no record", [] { return static_cast<GpsFixRecord*>(nullptr); }, false},
        {"no provider", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new scope per case restores the previous provider before the next case installs its
        // own.
        ProviderScope scope(c.provider);
        CpxBlock* b = new_cpx_block(4);
        ASSERT_NE(b, nullptr);
        CapturePolicy::stampGps(b);
        if (c.stamped) {
            EXPECT_EQ(b->gpsFix, 1);
            EXPECT_DOUBLE_EQ(b->latitude, 48.1);
            EXPECT_DOUBLE_EQ(b->longitude, 11.5);
            EXPECT_DOUBLE_EQ(b->altitude, 520.0);
        } else {
            EXPECT_EQ(b->gpsFix, 0);
            // The record holds 48.1, so a latitude of 0 shows that nothing was copied.
            EXPECT_EQ(b->latitude, 0.0);
        }
        free_cpx_block(b);
    }
}
