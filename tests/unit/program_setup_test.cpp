// The program's set-up reaches every task: the classes and modules of the
// object layer and the plug-in functions sit in the global object of a task
// that the task set starts, in their fixed order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "js/jstask.h"
#include "js/jstaskset.h"
#include "js/objects/scripttables.h"
#include "testsupport.h"

namespace {

// Runs the script as a task and answers its printed lines; fails the test
// when the task has not ended within 10 s.
std::vector<std::string> run_script(const std::string& text) {
    TempDir dir;
    const std::string path = dir.write("setup.js", text);
    TaskMessageQueue replies("", 100);
    std::vector<std::string> lines;
    int64_t tid = JSTaskSet::instance().createTask("setup", path.c_str(), {}, &replies, nullptr, true);
    EXPECT_GE(tid, 0);
    bool ended = tid < 0;
    int64_t deadline = steadyMs() + 10000;
    while (!ended && steadyMs() < deadline) {
        TaskMessage* m = replies.popFor(100);
        if (!m) continue;
        if (m->type == 1 && m->text) lines.push_back(m->text);
        if (m->type == 3 || m->type == -1) {
            if (m->type == -1) ADD_FAILURE() << "the task failed: " << (m->text ? m->text : "");
            ended = true;
        }
        free_task_message(m);
    }
    EXPECT_TRUE(ended) << "the task did not end within 10 s";
    // The reply queue is the test's: wait until the task has left the task set.
    if (ended && tid >= 0) {
        EXPECT_TRUE(waitUntil([&] {
            TaskDescriptor* d = JSTaskSet::instance().getTaskDescriptor(tid);
            delete d;
            return d == nullptr;
        }, 10000)) << "the ended task did not leave the task set";
    }
    return lines;
}

}  // namespace

TEST(ProgramSetup, EveryTaskHasTheTablesClassesAndModules) {
    std::vector<std::string> names;
    for (const char* n : script_class_names()) names.push_back(n);
    for (const char* n : script_module_names()) names.push_back(n);
    names.push_back("loadPluginLib");
    names.push_back("ImportObject");
    ASSERT_GT(script_class_names().size(), 0u);
    ASSERT_GT(script_module_names().size(), 0u);

    std::string script;
    for (const std::string& n : names) script += "print('" + n + " ' + typeof this['" + n + "']);\n";
    script += "print(Object.keys(this).join(','));\n";
    std::vector<std::string> lines = run_script(script);
    ASSERT_EQ(lines.size(), names.size() + 1);
    for (size_t i = 0; i < names.size(); i++) {
        const std::string& got = lines[i];
        EXPECT_TRUE(got == names[i] + " function" || got == names[i] + " object") << got;
    }

    // After the engine's own globals: the global functions in their fixed
    // order, the plug-in layer's two in their places at the end, then the
    // classes and the modules in table order.
    std::string order =
        "exit,load,print,getTID,argc,argv,sleep,timestamp,getRunningTime,createTask,waitTask,rename,"
        "MBoxCreate,MBoxPost,MBoxCheck,MBoxExists,MBoxPop,MBoxPopWait,loadPluginLib,ImportObject";
    for (const char* n : script_class_names()) order += std::string(",") + n;
    for (const char* n : script_module_names()) order += std::string(",") + n;
    const std::string& keys = lines.back();
    ASSERT_GE(keys.size(), order.size()) << keys;
    EXPECT_EQ(keys.substr(keys.size() - order.size()), order) << keys;
}
