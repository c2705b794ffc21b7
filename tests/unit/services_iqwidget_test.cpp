// IQWidget: deep copies under new ids, a bounded queue whose wait a stop
// ends, and the blocks still queued freed with the widget.
#include <gtest/gtest.h>

#include "services/iqwidget.h"
#include "testsupport.h"

TEST(IQWidget, QueuesDeepCopiesAndStopsWaitingWhenFull) {
    CpxBlock* src = new_cpx_block(4, 2);
    ASSERT_NE(src, nullptr);
    src->length = 4;
    src->id = 77;
    src->sampleRate = 48000;
    for (uint32_t i = 0; i < 8; i++) src->cpx()[i] = TYPECPX{float(i), -float(i)};
    int tag = 0;
    IQWidget w(3, &tag);
    EXPECT_EQ(w.number(), 3);
    EXPECT_EQ(w.opaque(), &tag);
    for (uint32_t i = 0; i < IQWidget::kCapacity; i++) ASSERT_TRUE(w.accept(src, StopPredicate()));
    // Full: the eleventh waits, asking its stop between slices, until the
    // stop answers true.
    int asked = 0;
    bool accepted = true;
    withinDeadline(20, "accept on a full queue", [&] { accepted = w.accept(src, [&] { return ++asked >= 3; }); });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(w.queue()->size(), IQWidget::kCapacity);
    CpxBlock* first = w.queue()->tryPop();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->id, 77u);
    EXPECT_NE(first->samples, src->samples);
    EXPECT_EQ(first->length, 4u);
    EXPECT_EQ(first->sampleRate, 48000);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(first->cpx()[i].re, float(i));
    free_cpx_block(first);
    src->cpx()[0].re = 99;  // the queued copies do not follow the source
    CpxBlock* second = w.queue()->tryPop();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->cpx()[0].re, 0.0f);
    EXPECT_NE(second->id, 77u);
    free_cpx_block(second);
    free_cpx_block(src);
    // The other eight are freed by the widget (the leak check of the asan build).
}
