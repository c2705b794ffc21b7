#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "base/clock.h"
#include "js/mailbox.h"
#include "js/mailboxregistry.h"
#include "testsupport.h"

TEST(MailMessage, PayloadIsCutAtZeroAndLength) {
    struct Case {
        const char* text;
        int64_t length;
        const char* payload;  // null: no payload
    };
    const Case cases[] = {
        {"hello", 6, "hello"},  // a script's post: length counts the terminating zero
        {"hello", 3, "hel"},    // a shorter length cuts
        {"he\0llo", 6, "he"},   // the first zero byte ends the text
        {"", 1, ""},
        {"x", 0, nullptr},
        {"x", -4, nullptr},
        {nullptr, 5, nullptr},
    };
    for (const Case& c : cases) {
        MailMessage m(7, c.text, c.length);
        EXPECT_EQ(m.getFrom(), 7);
        EXPECT_EQ(m.getLength(), c.length);
        if (c.payload) {
            ASSERT_NE(m.getPayload(), nullptr) << c.text;
            EXPECT_STREQ(m.getPayload(), c.payload);
        } else {
            EXPECT_EQ(m.getPayload(), nullptr);
        }
    }
    MailMessage m(1, "abc", 4);
    m.freePayload();
    EXPECT_EQ(m.getPayload(), nullptr);
}

TEST(MailBox, LocalQueueKeepsTheOldestTwenty) {
    MailBox box("q");
    std::string report;
    for (int i = 0; i < 25; i++) {
        std::string t = "m" + std::to_string(i);
        // What the full mailbox cannot keep answers false; the first drop is told.
        EXPECT_EQ(box.post(new MailMessage(1, t.c_str(), static_cast<int64_t>(t.size()) + 1), &report), i < 20);
    }
    EXPECT_EQ(report, "Mailbox [q] full, a posted message was dropped.\n");
    EXPECT_EQ(box.size(), MailBox::kCapacity);
    // Broker messages are dropped the same way once full.
    box.queueIncoming(0, "late", 4);
    EXPECT_EQ(box.size(), MailBox::kCapacity);
    for (int i = 0; i < 20; i++) {
        std::unique_ptr<MailMessage> m(box.pop());
        ASSERT_TRUE(m);
        EXPECT_EQ(std::string(m->getPayload()), "m" + std::to_string(i));
    }
    EXPECT_EQ(box.pop(), nullptr);
    EXPECT_FALSE(box.hasMessages());
    // Messages still queued are freed with the mailbox (checked by the sanitizer build).
    box.queueIncoming(0, "left", 4);
}

TEST(MailBoxRegistry, CreateFindPostPopAndDeleteByTask) {
    MailBoxRegistry& r = MailBoxRegistry::instance();
    const int64_t tid = 900001, other = 900002;
    const std::string boxA = uniqueName("reg_a"), boxB = uniqueName("reg_b"), nobody = uniqueName("reg_nobody");
    bool created = true;
    EXPECT_EQ(r.getOrCreate(tid, "", &created), nullptr);
    EXPECT_FALSE(created);
    EXPECT_EQ(r.getOrCreate(tid, nullptr, &created), nullptr);
    EXPECT_EQ(r.getOrCreate(static_cast<JSTask*>(nullptr), "x", &created), nullptr);

    MailBox* a = r.getOrCreate(tid, boxA.c_str(), &created);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(created);
    EXPECT_EQ(r.getOrCreate(other, boxA.c_str(), &created), a);  // taken: the existing one, nothing changes
    EXPECT_FALSE(created);
    EXPECT_FALSE(r.taskHasMailBoxes(other));
    r.getOrCreate(tid, boxB.c_str(), &created);
    EXPECT_TRUE(r.taskHasMailBoxes(tid));

    r.post(boxA.c_str(), new MailMessage(3, "one", 4));
    r.post(nobody.c_str(), new MailMessage(3, "lost", 5));  // freed
    r.post(boxA.c_str(), nullptr);
    EXPECT_TRUE(r.hasMessages(boxA.c_str()));
    EXPECT_FALSE(r.hasMessages(boxB.c_str()));
    EXPECT_FALSE(r.hasMessages(nobody.c_str()));
    std::unique_ptr<MailMessage> m(r.pop(boxA.c_str()));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->getPayload(), "one");
    EXPECT_EQ(r.pop(boxA.c_str()), nullptr);
    EXPECT_EQ(r.pop(nobody.c_str()), nullptr);

    r.post(boxB.c_str(), new MailMessage(3, "queued at the end", 18));
    r.deleteTaskMailBoxes(tid);
    EXPECT_FALSE(r.exists(boxA.c_str()));
    EXPECT_FALSE(r.exists(boxB.c_str()));
    EXPECT_FALSE(r.taskHasMailBoxes(tid));
    r.deleteTaskMailBoxes(tid);  // nothing left
    // The name is free again.
    EXPECT_NE(r.getOrCreate(other, boxA.c_str(), &created), nullptr);
    EXPECT_TRUE(created);
    r.deleteTaskMailBoxes(other);
}

// A message that could not be handed over goes back to the mailbox it was
// popped from, first in line even when that one filled up meanwhile; never to
// a later mailbox of the same name.
TEST(MailBoxRegistry, PutBackGoesToTheSameMailboxOnly) {
    MailBoxRegistry& r = MailBoxRegistry::instance();
    const int64_t tid = 900011, later = 900012;
    const std::string name = uniqueName("putback");
    auto text = [](const MailMessage* m) { return m && m->getPayload() ? std::string(m->getPayload()) : "-"; };
    MailBox* box = r.getOrCreate(tid, name.c_str());
    ASSERT_NE(box, nullptr);
    r.post(name.c_str(), new MailMessage(1, "first", 6));
    uint64_t serial = 0;
    MailMessage* taken = r.pop(name.c_str(), SIZE_MAX, nullptr, &serial);
    ASSERT_EQ(text(taken), "first");
    EXPECT_EQ(serial, box->getSerial());
    for (size_t i = 0; i < MailBox::kCapacity; i++) r.post(name.c_str(), new MailMessage(1, "later", 6));
    r.putBack(name.c_str(), serial, taken);
    EXPECT_EQ(box->size(), MailBox::kCapacity + 1);
    std::unique_ptr<MailMessage> m(r.pop(name.c_str()));
    EXPECT_EQ(text(m.get()), "first");

    // Popped from the mailbox, which goes; a new one gets the name.
    taken = r.pop(name.c_str(), SIZE_MAX, nullptr, &serial);
    ASSERT_EQ(text(taken), "later");
    r.deleteTaskMailBoxes(tid);
    MailBox* again = r.getOrCreate(later, name.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->getSerial(), serial);
    r.putBack(name.c_str(), serial, taken);  // freed (checked by the sanitizer build)
    EXPECT_EQ(again->size(), 0u);
    r.deleteTaskMailBoxes(later);
}

// Messages longer than a popper can ever take are dropped by its pop, the
// first of a run told in one line, the others counted once the run ends.
TEST(MailBox, PopDropsWhatCannotFitAndTellsTheRun) {
    MailBox box("fit");
    for (const char* t : {"too long", "also long", "ok", "long again", "fits"}) box.queueIncoming(0, t, strlen(t));
    std::string report;
    std::unique_ptr<MailMessage> m(box.pop(4, &report));
    EXPECT_EQ(std::string(m ? m->getPayload() : "-"), "ok");
    EXPECT_EQ(report,
              "A message of 8 bytes, too large for a task's heap, dropped from mailbox fit.\n"
              "A message too large for a task's heap was dropped from mailbox fit 1 more times\n");
    report.clear();
    m.reset(box.pop(4, &report));
    EXPECT_EQ(std::string(m ? m->getPayload() : "-"), "fits");
    EXPECT_EQ(report, "A message of 10 bytes, too large for a task's heap, dropped from mailbox fit.\n");
    EXPECT_EQ(box.pop(4, &report), nullptr);
}

// A failed bridged creation gives its name back, and the task no longer
// counts the mailbox.
TEST(MailBoxRegistry, DeleteMailBoxFreesTheName) {
    MailBoxRegistry& r = MailBoxRegistry::instance();
    const int64_t tid = 900013;
    const std::string keep = uniqueName("kept"), failed = uniqueName("failed");
    r.getOrCreate(tid, keep.c_str());
    MailBox* box = r.getOrCreate(tid, failed.c_str());
    ASSERT_NE(box, nullptr);
    r.deleteMailBox(tid, box);
    EXPECT_FALSE(r.exists(failed.c_str()));
    EXPECT_TRUE(r.exists(keep.c_str()));
    // A post to a name no mailbox has is kept nowhere.
    EXPECT_TRUE(r.post(failed.c_str(), new MailMessage(1, "x", 2)));
    EXPECT_FALSE(r.hasMessages(failed.c_str()));
    bool created = false;
    MailBox* again = r.getOrCreate(tid, failed.c_str(), &created);
    EXPECT_TRUE(created);
    r.deleteTaskMailBoxes(tid);
    EXPECT_FALSE(r.taskHasMailBoxes(tid));
    // The task's last mailbox: the task no longer counts any.
    again = r.getOrCreate(tid, failed.c_str());
    r.deleteMailBox(tid, again);
    EXPECT_FALSE(r.taskHasMailBoxes(tid));
}

// A wait far longer than any test ends on a post and on the mailbox's
// deletion (with the waiter inside its wait); a short one ends by itself.
TEST(MailBoxRegistry, WaitEndsOnPostOnDeletionAndOnTime) {
    using namespace std::chrono_literals;
    MailBoxRegistry& r = MailBoxRegistry::instance();
    const int64_t tid = 900011;
    // Past the deadlines below (a wait that no post ends fails them), yet
    // within the test's time.
    const int64_t kForever = 100000;
    const std::string posted = uniqueName("wait_post"), deleted = uniqueName("wait_del"),
                      quiet = uniqueName("wait_quiet"), nobody = uniqueName("wait_nobody");
    EXPECT_FALSE(r.waitPosted(nobody.c_str(), kForever));
    EXPECT_FALSE(r.waitPosted(nullptr, kForever));
    MailBox* box = r.getOrCreate(tid, posted.c_str());
    ASSERT_NE(box, nullptr);
    r.getOrCreate(tid, quiet.c_str());
    EXPECT_TRUE(r.waitPosted(quiet.c_str(), 20));
    EXPECT_TRUE(r.waitPosted(quiet.c_str(), -5));

    struct Case {
        const std::string& name;
        bool deletes;
    };
    for (const Case& c : {Case{posted, false}, Case{deleted, true}}) {
        const int64_t owner = c.deletes ? tid + 1 : tid;
        MailBox* b = r.getOrCreate(owner, c.name.c_str());
        ASSERT_NE(b, nullptr);
        auto waiter = std::async(std::launch::async, [&] { return r.waitPosted(c.name.c_str(), kForever); });
        for (auto until = std::chrono::steady_clock::now() + 30s;
             b->waiting() == 0 && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(b->waiting(), 1) << c.name;
        if (c.deletes)
            r.deleteTaskMailBoxes(owner);
        else
            r.post(c.name.c_str(), new MailMessage(5, "wake", 5));
        ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready) << c.name;
        EXPECT_TRUE(waiter.get());
    }
    std::unique_ptr<MailMessage> m(r.pop(posted.c_str()));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->getPayload(), "wake");
    EXPECT_FALSE(r.exists(deleted.c_str()));
    r.deleteTaskMailBoxes(tid);
}

TEST(MailBox, ConnectWithoutHostFailsAndStaysLocal) {
    MailBox box("nohost");
    MqttOptions o;
    o.topic = "t";
    EXPECT_FALSE(box.connectMqtt(o));
    o.host = "";
    EXPECT_FALSE(box.connectMqtt(o));
    EXPECT_FALSE(box.isBridged());
    box.post(new MailMessage(1, "local", 6));
    EXPECT_EQ(box.size(), 1u);
}

TEST(MailBox, PostsAndPopsGoOnWhileTheBrokerIsSlow) {
    LoopbackListener server;  // a broker that never answers
    ASSERT_NE(server.port(), 0);
    MailBoxRegistry& r = MailBoxRegistry::instance();
    const int64_t tid = 900003;
    const std::string name = uniqueName("slow_broker");
    MailBox* box = r.getOrCreate(tid, name.c_str());
    ASSERT_NE(box, nullptr);
    MqttOptions o;
    o.host = "127.0.0.1";
    o.port = server.port();
    o.topic = "t";
    // The connection asks whether it is cancelled while it waits for the broker.
    struct Cancel {
        std::atomic<bool> cancel{false};
        std::atomic<int> asked{0};
    } c;
    std::atomic<bool> returned{false};
    bool result = true;
    std::thread connector([&] {
        result = box->connectMqtt(
            o,
            [](void* p) {
                Cancel* c = static_cast<Cancel*>(p);
                c->asked++;
                return c->cancel.load();
            },
            &c);
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return c.asked > 0 || returned; }));
    // The connection is pending; this mailbox and the registry answer meanwhile.
    r.post(name.c_str(), new MailMessage(1, "during", 7));
    EXPECT_TRUE(r.hasMessages(name.c_str()));
    std::unique_ptr<MailMessage> m(r.pop(name.c_str()));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->getPayload(), "during");
    EXPECT_FALSE(returned.load());
    // A second connection is refused while one is pending.
    EXPECT_FALSE(box->connectMqtt(o));
    c.cancel = true;
    connector.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(box->isBridged());
    r.deleteTaskMailBoxes(tid);
}
