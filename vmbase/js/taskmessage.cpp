/*
 * Creates and frees the heap messages passed between a task and the program that drives it: each
 * is zeroed by calloc and owns strdup copies of its strings, which free_task_message releases
 * together.
 */
#include "js/taskmessage.h"

#include <cstdlib>
#include <cstring>

TaskMessage* new_task_message(int32_t type, const char* text, const char* sourcePath) {
    TaskMessage* m = static_cast<TaskMessage*>(calloc(1, sizeof(TaskMessage)));
    if (!m) return nullptr;
    m->type = type;
    if (text) {
        m->text = strdup(text);
        // A failed strdup leaves text null and length 0.
        m->length = m->text ? static_cast<int32_t>(strlen(m->text)) : 0;
    }
    if (sourcePath) m->sourcePath = strdup(sourcePath);
    return m;
}

void free_task_message(TaskMessage* m) {
    if (!m) return;
    free(m->text);
    free(m->sourcePath);
    free(m);
}
