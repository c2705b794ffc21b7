#include "services/jsqlite.h"

#include <sqlite3.h>

#include <memory>

#include "base/diag.h"
#include "base/repeatlimiter.h"
#include "js/binding.h"
#include "js/heaproom.h"
#include "js/jstask.h"
#include "js/scriptvalues.h"

// Statements run through prepare and step from this code, and the rows are
// built into script objects between the steps: an engine error (out of
// memory, a kill) unwinds through these frames only, never through SQLite's,
// and the statement is finalised on the way. A kill of the task interrupts
// a long statement (the connection's progress handler asks the task's stop
// test every kProgressSteps virtual machine steps) and ends the row loop;
// execSQL then throws "Operation cancelled, task killed". Rows beyond the
// task's heap end the row loop at the first allocation the heap's budget
// refuses: the rows built are let go and execSQL throws one RangeError.

namespace {

constexpr size_t kMaxErrorText = 1023;
// Virtual machine steps between two looks at the stop test: a few
// microseconds of work, a look costs two atomic loads.
constexpr int kProgressSteps = 1000;

bool stopRequested(const JSTask* task) { return task && task->stopRequested(); }

// Sets the task whose stop test the progress handler asks for the time of
// one exec, and gives back the one before (a nested exec from script code run
// between the rows).
class StopTaskScope {
public:
    StopTaskScope(JSTask*& slot, JSTask* task) : m_slot(slot), m_before(slot) { slot = task; }
    ~StopTaskScope() { m_slot = m_before; }
    StopTaskScope(const StopTaskScope&) = delete;
    StopTaskScope& operator=(const StopTaskScope&) = delete;

private:
    JSTask*& m_slot;
    JSTask* m_before;
};

// What execSQL throws when the rows of a result do not fit in the task's heap.
constexpr const char* kRowsBeyondHeap = "execSQL() : the result rows do not fit in the task's heap";

// One result row to build: an object with a property per column, stored at
// `index` of the array at `rows`.
struct RowBuild {
    sqlite3_stmt* stmt;
    int columns;
    duk_idx_t rows;
    duk_uarridx_t index;
};

// Protected-call body: builds the row of the statement's current step.
duk_ret_t build_row(duk_context* ctx, void* udata) {
    const RowBuild& row = *static_cast<const RowBuild*>(udata);
    duk_push_object(ctx);
    for (int i = 0; i < row.columns; i++) {
        const unsigned char* text = sqlite3_column_text(row.stmt, i);
        if (text) {
            duk_push_lstring(ctx, reinterpret_cast<const char*>(text),
                             static_cast<duk_size_t>(sqlite3_column_bytes(row.stmt, i)));
        } else {
            duk_push_string(ctx, "nullptr");
        }
        // An own property for every column, whatever its name ("__proto__"
        // too, which a plain put would take as the prototype); a later column
        // of the same name replaces it.
        const char* name = sqlite3_column_name(row.stmt, i);
        duk_push_string(ctx, name ? name : "");
        duk_insert(ctx, -2);
        duk_def_prop(ctx, -3,
                     DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                         DUK_DEFPROP_SET_CONFIGURABLE);
    }
    duk_put_prop_index(ctx, row.rows, row.index);
    return 0;
}

// Whether the heap has room for the statement's current row at `index` of
// the result (an object with a property per column), after one collection
// when it looks short.
bool roomForRow(duk_context* ctx, const JSTask* task, sqlite3_stmt* stmt, int columns, duk_uarridx_t index) {
    uint64_t need = js::kObjectHeapBytes + js::arrayHeapBytes(uint64_t{index});
    for (int i = 0; i < columns; i++) {
        sqlite3_column_text(stmt, i);  // the text the row is built from, and its length
        need += static_cast<uint64_t>(sqlite3_column_bytes(stmt, i)) + js::kPropertyHeapBytes;
    }
    return js::heapRoom(ctx, task, need) >= need;
}

struct StatementFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

// The errors that a script's loop can repeat (a full disk), each told once
// an episode and then counted, per task (a task is one thread) and per
// database file: a success with that file ends its episode.
RepeatLimiter& openRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}
RepeatLimiter& execRepeats() {
    static thread_local RepeatLimiter repeats;
    return repeats;
}
std::string fileOf(sqlite3* db) {
    const char* f = db ? sqlite3_db_filename(db, "main") : nullptr;
    return f ? f : "";
}

}  // namespace

const js::ClassDef JSQLite::kClassDef{"SQLite", "SQLite_ref", "SQLite_factory", 1};

const duk_function_list_entry JSQLite::kMethods[] = {
    {"open", JSQLite::method<&JSQLite::js_open, js::Absent::False>, 1},
    {"close", JSQLite::method<&JSQLite::js_close, js::Absent::False>, 0},
    {"execSQL", JSQLite::method<&JSQLite::js_execSQL>, 1},
    {"getLastErrorMsg", JSQLite::method<&JSQLite::js_getLastErrorMsg>, 0},
    {nullptr, nullptr, 0},
};

JSQLite::JSQLite(duk_context* ctx, JSTask* task, const char* name) : ScriptClass(ctx, task), m_name(name ? name : "") {}

JSQLite::~JSQLite() { close(); }

bool JSQLite::open(const char* path) {
    close();
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) == SQLITE_OK) {
        m_db = db;
        openRepeats().endOf(path);
        // Nonzero interrupts the statement that runs.
        auto interrupt = [](void* self) { return stopRequested(static_cast<JSQLite*>(self)->m_stopTask) ? 1 : 0; };
        sqlite3_progress_handler(db, kProgressSteps, interrupt, this);
        return true;
    }
    const char* msg = db ? sqlite3_errmsg(db) : "out of memory";
    openRepeats().tellAtf(path, "%s() error opening Db: %s, error: %s\n", "bool JSQLite::open(const char*)", path, msg);
    m_lastError.assign(msg, strnlen(msg, kMaxErrorText));
    sqlite3_close(db);
    return false;
}

bool JSQLite::close() {
    // A statement still running (a finalizer called close from inside
    // execSQL) keeps the connection alive until it is finalised.
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    return true;
}

bool JSQLite::exec(duk_context* ctx, const char* sql) {
    sqlite3* db = m_db;
    if (!db) return false;
    JSTask* task = js::taskOf(ctx);
    StopTaskScope scope(m_stopTask, task);
    duk_push_array(ctx);
    const duk_idx_t rows = duk_get_top_index(ctx);
    duk_uarridx_t count = 0;
    const char* next = sql;
    int rc = SQLITE_OK;
    while (rc == SQLITE_OK && next && *next) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        rc = sqlite3_prepare_v2(db, next, -1, &raw, &tail);
        std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt(raw);
        if (rc != SQLITE_OK) break;
        next = tail;
        if (!stmt) continue;  // only blanks or a comment
        RowBuild build{raw, sqlite3_column_count(raw), rows, 0};
        while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
            // A row that may not fit is not begun: once the heap is full, each
            // request is refused only after the engine's collections, and the
            // script would get the engine's allocation error instead of this
            // call's own. Should an allocation be refused all the same
            // (even one a collection then made room for), the protected call
            // ends the result there. The rows go before the error is made, so
            // that there is room for it. Any other error of the row (a setter
            // of the script's on the array's prototype) is thrown on as it is.
            const uint64_t refused = task ? task->getRefusedAllocations() : 0;
            build.index = count;
            const bool room = !task || roomForRow(ctx, task, raw, build.columns, count);
            bool built = room && duk_safe_call(ctx, build_row, &build, 0, 1) == DUK_EXEC_SUCCESS;
            if (!room || (task && task->getRefusedAllocations() != refused)) {
                if (stopRequested(task)) js::throwCancelled(ctx);
                stmt.reset();
                duk_set_top(ctx, rows);
                duk_error(ctx, DUK_ERR_RANGE_ERROR, "%s", kRowsBeyondHeap);
            }
            if (!built) {
                if (stopRequested(task)) js::throwCancelled(ctx);
                stmt.reset();
                duk_throw(ctx);  // the row's error, on top of the stack
            }
            duk_pop(ctx);
            count++;
            if (m_db != db) break;  // closed or reopened by script code run meanwhile
            if (stopRequested(task)) js::throwCancelled(ctx);
        }
        if (stopRequested(task)) js::throwCancelled(ctx);  // the statement was interrupted
        if (m_db != db) {
            stmt.reset();
            const std::string msg = "database closed while the statement ran";
            diag_err("%s() SQL error: %s\n", "bool JSQLite::exec(const char*)", msg.c_str());
            m_lastError = msg;
            duk_pop(ctx);
            return false;
        }
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    if (rc == SQLITE_OK) {
        if (execRepeats().open()) execRepeats().endOf(fileOf(db));
        return true;
    }
    if (stopRequested(task)) js::throwCancelled(ctx);  // interrupted while it was prepared
    const std::string msg = sqlite3_errmsg(db);
    execRepeats().tellAtf(fileOf(db), "%s() SQL error: %s\n", "bool JSQLite::exec(const char*)", msg.c_str());
    m_lastError = msg;
    duk_pop(ctx);
    return false;
}

duk_ret_t JSQLite::js_open(duk_context* ctx) {
    duk_require_string(ctx, 0);
    std::string path;
    // SQLite would see only the part before a zero byte: another file.
    if (!js::argPath(ctx, 0, &path)) {
        close();
        m_lastError = "the path holds a zero byte";
        diag_err("%s() error opening Db: %s, error: %s\n", "bool JSQLite::open(const char*)", duk_get_string(ctx, 0),
                 m_lastError.c_str());
        duk_push_false(ctx);
        return 1;
    }
    duk_push_boolean(ctx, open(path.c_str()));
    return 1;
}

duk_ret_t JSQLite::js_close(duk_context* ctx) {
    duk_push_boolean(ctx, close());
    return 1;
}

duk_ret_t JSQLite::js_execSQL(duk_context* ctx) {
    duk_require_string(ctx, 0);
    std::string sql;
    // SQLite would run only the statements before a zero byte.
    if (!js::argWholeText(ctx, 0, &sql)) {
        if (m_db) {
            m_lastError = "the SQL text holds a zero byte";
            execRepeats().tellAtf(fileOf(m_db), "%s() SQL error: %s\n", "bool JSQLite::exec(const char*)",
                                  m_lastError.c_str());
        }
        duk_push_false(ctx);
        return 1;
    }
    if (!exec(ctx, sql.c_str())) duk_push_false(ctx);
    return 1;
}

duk_ret_t JSQLite::js_getLastErrorMsg(duk_context* ctx) {
    duk_push_string(ctx, m_lastError.c_str());
    return 1;
}
