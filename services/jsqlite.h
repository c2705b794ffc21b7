// "SQLite": one SQLite 3 database connection per object; open a database
// file, run SQL text, read result rows back as objects of strings, and read
// the last error text. Every call runs on the calling task's thread.
#pragma once
#include <string>

#include "js/scriptclass.h"

struct sqlite3;

class JSQLite : public js::ScriptClass<JSQLite> {
public:
    JSQLite(duk_context* ctx, JSTask* task, const char* name);
    ~JSQLite() override;

    static const js::ClassDef kClassDef;
    static const duk_function_list_entry kMethods[];

    // Closes an open connection first. False (message printed, last error
    // set) when the database cannot be opened.
    bool open(const char* path);
    bool close();
    // Runs every statement of `sql` and pushes the array of their result
    // rows; false (nothing pushed, message printed, last error set) on an
    // error or without a connection. A stop of the calling task ends it
    // with "Operation cancelled, task killed" thrown.
    bool exec(duk_context* ctx, const char* sql);
    const std::string& lastError() const { return m_lastError; }

    // ---- script methods ----
    duk_ret_t js_open(duk_context* ctx);
    duk_ret_t js_close(duk_context* ctx);
    duk_ret_t js_execSQL(duk_context* ctx);
    duk_ret_t js_getLastErrorMsg(duk_context* ctx);

private:
    std::string m_name;
    std::string m_lastError;
    sqlite3* m_db = nullptr;
    // The task whose stop test interrupts the statements of m_db, while an
    // exec runs; none otherwise.
    JSTask* m_stopTask = nullptr;
};
