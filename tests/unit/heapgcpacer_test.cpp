// The pacing of the collections that freed native objects ask for: none
// before the freed bytes reach the threshold, one (that finds the objects in
// cycles) once they do, and none nested inside a running pass.
#include <gtest/gtest.h>

#include "duktape.h"
#include "js/heapgcpacer.h"

namespace {

struct Fixture {
    HeapGcPacer pacer;
    duk_context* heap = duk_create_heap_default();
    int finalized = 0;
    // What each finalizer frees, and whether it asks for a pass itself.
    uint64_t freedByFinalizer = 0;
    int nestedPasses = 0;

    ~Fixture() { duk_destroy_heap(heap); }

    static Fixture* of(duk_context* ctx) {
        duk_push_global_stash(ctx);
        duk_get_prop_string(ctx, -1, "fixture");
        auto* f = static_cast<Fixture*>(duk_get_pointer(ctx, -1));
        duk_pop_2(ctx);
        return f;
    }
    static duk_ret_t finalizer(duk_context* ctx) {
        Fixture* f = of(ctx);
        f->finalized++;
        if (f->freedByFinalizer) {
            f->pacer.countFreed(f->freedByFinalizer);
            if (f->pacer.collectIfDue(ctx, 0)) f->nestedPasses++;
        }
        return 0;
    }
    // Leaves `count` objects with a finalizer, each referring to itself and
    // reachable from nothing else: only a mark-and-sweep pass finds them.
    void makeCycles(int count) {
        duk_push_global_stash(heap);
        duk_push_pointer(heap, this);
        duk_put_prop_string(heap, -2, "fixture");
        duk_pop(heap);
        for (int i = 0; i < count; i++) {
            duk_push_object(heap);
            duk_dup(heap, -1);
            duk_put_prop_string(heap, -2, "self");
            duk_push_c_function(heap, finalizer, 1);
            duk_set_finalizer(heap, -2);
            duk_pop(heap);
        }
    }
};

TEST(HeapGcPacer, PassRunsOnceTheFreedBytesReachTheThresholdAndFindsCycles) {
    struct Case {
        uint64_t used;
        uint64_t threshold;
    } cases[] = {
        {0, HeapGcPacer::kMinBytes},
        {HeapGcPacer::kMinBytes / HeapGcPacer::kUsedFactor, HeapGcPacer::kMinBytes},
        {uint64_t(20) << 20, (uint64_t(20) << 20) * HeapGcPacer::kUsedFactor},
        {UINT64_MAX / 2, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.used);
        EXPECT_EQ(HeapGcPacer::threshold(c.used), c.threshold);
    }

    Fixture f;
    f.makeCycles(10);
    const uint64_t used = uint64_t(8) << 20;
    const uint64_t due = HeapGcPacer::threshold(used);
    f.pacer.countFreed(due - 1);
    EXPECT_FALSE(f.pacer.collectIfDue(f.heap, used));
    EXPECT_EQ(f.finalized, 0);
    f.pacer.countFreed(1);
    EXPECT_TRUE(f.pacer.collectIfDue(f.heap, used));
    EXPECT_EQ(f.finalized, 10);
    // The count starts again.
    EXPECT_EQ(f.pacer.freedSinceCollection(), 0u);
    EXPECT_FALSE(f.pacer.collectIfDue(f.heap, used));
}

TEST(HeapGcPacer, FinalizersOfAPassDoNotStartAnotherAndCountTowardTheNext) {
    Fixture f;
    f.makeCycles(4);
    f.freedByFinalizer = HeapGcPacer::kMinBytes;  // each finalizer alone makes a pass due
    f.pacer.countFreed(HeapGcPacer::kMinBytes);
    EXPECT_TRUE(f.pacer.collectIfDue(f.heap, 0));
    EXPECT_EQ(f.finalized, 4);
    EXPECT_EQ(f.nestedPasses, 0);
    EXPECT_EQ(f.pacer.freedSinceCollection(), 4 * HeapGcPacer::kMinBytes);
    EXPECT_TRUE(f.pacer.collectIfDue(f.heap, 0));
}

}  // namespace
