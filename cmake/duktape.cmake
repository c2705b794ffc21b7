# The engine is compiled from the Duktape source shipped by duktape-dev, as C++,
# with native C++ exceptions and fast integers. The configuration is derived
# from the shipped duk_config.h at configure time.
set(DUK_SRC_DIR /usr/share/duktape CACHE PATH "Directory holding duktape.c, duktape.h and duk_config.h")
foreach(f duktape.c duktape.h duk_config.h)
  if(NOT EXISTS ${DUK_SRC_DIR}/${f})
    message(FATAL_ERROR "Duktape source ${DUK_SRC_DIR}/${f} not found (install duktape-dev)")
  endif()
endforeach()

set(DUK_GEN_DIR ${CMAKE_BINARY_DIR}/duktape)
file(MAKE_DIRECTORY ${DUK_GEN_DIR})
file(READ ${DUK_SRC_DIR}/duk_config.h DUK_CONFIG_TEXT)

# The number of places the text `what` appears in the text `text` (copies
# that do not overlap, as string(REPLACE) replaces them).
function(duk_count_text out text what)
  string(LENGTH "${text}" full)
  string(REPLACE "${what}" "" rest "${text}")
  string(LENGTH "${rest}" left)
  string(LENGTH "${what}" one)
  math(EXPR n "(${full} - ${left}) / ${one}")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

# Replaces a text of the configuration or the source that each patch names
# with the number of places it changes: a source in which the text appears
# another number of times (a loop that reads differently, a copy more) stops
# the configure step, instead of being patched in part.
function(duk_replace_text var count from to)
  duk_count_text(found "${${var}}" "${from}")
  if(NOT found EQUAL count)
    message(FATAL_ERROR "Duktape source has ${found} places with the text \"${from}\", the patch changes ${count}")
  endif()
  string(REPLACE "${from}" "${to}" text "${${var}}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

function(duk_replace_config count from to)
  duk_replace_text(DUK_CONFIG_TEXT ${count} "${from}" "${to}")
  set(DUK_CONFIG_TEXT "${DUK_CONFIG_TEXT}" PARENT_SCOPE)
endfunction()

# Defines an option that the configuration has one line for, defined or not.
function(duk_enable option)
  duk_count_text(undefs "${DUK_CONFIG_TEXT}" "#undef ${option}\n")
  duk_count_text(defines "${DUK_CONFIG_TEXT}" "#define ${option}\n")
  math(EXPR lines "${undefs} + ${defines}")
  if(NOT lines EQUAL 1)
    message(FATAL_ERROR "duk_config.h has ${lines} lines for ${option}, not one")
  endif()
  string(REPLACE "#undef ${option}\n" "#define ${option}\n" DUK_CONFIG_TEXT "${DUK_CONFIG_TEXT}")
  set(DUK_CONFIG_TEXT "${DUK_CONFIG_TEXT}" PARENT_SCOPE)
endfunction()

duk_enable(DUK_USE_CPP_EXCEPTIONS)
duk_enable(DUK_USE_FASTINT)
# Unpacked values: on x86-64 the shipped configuration never packs, make it
# explicit (one line for each platform that may pack).
duk_replace_config(10 "#define DUK_USE_PACKED_TVAL\n" "#undef DUK_USE_PACKED_TVAL\n")
# The executor's execution check ends the script code of a heap whose stop
# gate is set (engine/dukext.h): the check gets the heap, and its throw is the
# gate's own message.
duk_enable(DUK_USE_INTERRUPT_COUNTER)
duk_replace_config(1 "#undef DUK_USE_EXEC_TIMEOUT_CHECK\n"
                   "#define DUK_USE_EXEC_TIMEOUT_CHECK(heap) duk_ext_exec_stopped(heap)\n")

file(WRITE ${DUK_GEN_DIR}/duk_config.h.tmp "${DUK_CONFIG_TEXT}")
configure_file(${DUK_GEN_DIR}/duk_config.h.tmp ${DUK_GEN_DIR}/duk_config.h COPYONLY)
configure_file(${DUK_SRC_DIR}/duktape.h ${DUK_GEN_DIR}/duktape.h COPYONLY)
# Compiled as C++ so that engine errors are C++ exceptions that run destructors.
# The execution check is handed the heap instead of its user data, and throws
# through engine/dukext.cpp. The executor looks every 256 Ki instructions, and
# at once after a native call that returned or threw with the gate set (every
# throw passes duk_err_longjmp), so that a loop over slow native calls ends as
# soon as a plain loop does, also when it catches what the calls throw.
file(READ ${DUK_SRC_DIR}/duktape.c DUK_SOURCE_TEXT)
duk_replace_text(DUK_SOURCE_TEXT 1 "DUK_USE_EXEC_TIMEOUT_CHECK(thr->heap->heap_udata)" "DUK_USE_EXEC_TIMEOUT_CHECK(thr->heap)")
duk_replace_text(DUK_SOURCE_TEXT 1 "DUK_ERROR_RANGE(thr, \"execution timeout\");" "duk_ext_throw_stopped(thr);")
duk_replace_text(DUK_SOURCE_TEXT 1 "\t\t/* Automatic error throwing, retval check. */\n"
                 "\t\tduk_ext_check_gate_next(thr);\n\t\t/* Automatic error throwing, retval check. */\n")
duk_replace_text(DUK_SOURCE_TEXT 1 "DUK_INTERNAL void duk_err_longjmp(duk_hthread *thr) {\n"
                 "DUK_INTERNAL void duk_err_longjmp(duk_hthread *thr) {\n\tduk_ext_check_gate_next(thr);\n")
# The emergency collection's object compaction stops walking a list after a run
# of failed compactions (engine/dukext.cpp says why).
duk_replace_text(DUK_SOURCE_TEXT 1
                 "\tDUK_UNREF(heap);\n\n\tcurr = start;\n\twhile (curr) {\n\t\tDUK_DDD(DUK_DDDPRINT(\"mark-and-sweep compact: %p\""
                 "\tDUK_UNREF(heap);\n\n\tunsigned failed_run = 0;\n\tcurr = start;\n\twhile (curr) {\n\t\tDUK_DDD(DUK_DDDPRINT(\"mark-and-sweep compact: %p\"")
duk_replace_text(DUK_SOURCE_TEXT 1 "\t\tduk_safe_call(thr, duk__protected_compact_object, NULL, 1, 0);\n"
                 "\t\tif (duk_ext_compaction_gives_up(duk_safe_call(thr, duk__protected_compact_object, NULL, 1, 0), &failed_run)) {\n\t\t\tbreak;\n\t\t}\n")
# The retries of a refused allocation after each collection (three loops, one
# per kind of request; a voluntary collection takes the same way): no more
# collections once the gate is set, and each retry is marked for the
# allocator, which prints a request once however often it is retried.
duk_replace_text(DUK_SOURCE_TEXT 3 "\t\tduk_heap_mark_and_sweep(heap, flags);\n"
                 "\t\tif (!duk_ext_exec_stopped(heap)) {\n\t\t\tduk_heap_mark_and_sweep(heap, flags);\n\t\t}\n")
duk_replace_text(DUK_SOURCE_TEXT 1 "\t\tres = heap->alloc_func(heap->heap_udata, size);\n"
                 "\t\tduk_ext_mark_retry(heap, 1);\n\t\tres = heap->alloc_func(heap->heap_udata, size);\n\t\tduk_ext_mark_retry(heap, 0);\n")
duk_replace_text(DUK_SOURCE_TEXT 1 "\t\tres = heap->realloc_func(heap->heap_udata, ptr, newsize);\n"
                 "\t\tduk_ext_mark_retry(heap, 1);\n\t\tres = heap->realloc_func(heap->heap_udata, ptr, newsize);\n\t\tduk_ext_mark_retry(heap, 0);\n")
duk_replace_text(DUK_SOURCE_TEXT 1 "\t\tres = heap->realloc_func(heap->heap_udata, cb(heap, ud), newsize);\n"
                 "\t\tduk_ext_mark_retry(heap, 1);\n\t\tres = heap->realloc_func(heap->heap_udata, cb(heap, ud), newsize);\n\t\tduk_ext_mark_retry(heap, 0);\n")
# The error of a failed allocation is made, and its catch entered, with the
# allocator's reserve (engine/dukext.h): from the failure until the executor
# runs script code again (the catch or finally block, its scope made) or a
# protected call has taken the error.
duk_replace_text(DUK_SOURCE_TEXT 1
                 "DUK_INTERNAL DUK_COLD void duk_err_error_alloc_failed(duk_hthread *thr, const char *filename, duk_int_t linenumber) {\n"
                 "DUK_INTERNAL DUK_COLD void duk_err_error_alloc_failed(duk_hthread *thr, const char *filename, duk_int_t linenumber) {\n\tduk_ext_making_error(thr->heap, 1);\n")
duk_replace_text(DUK_SOURCE_TEXT 1 "\t\t\t/* Execute bytecode until returned or longjmp(). */\n"
                 "\t\t\tduk_ext_making_error(heap, 0);\n\t\t\t/* Execute bytecode until returned or longjmp(). */\n")
duk_replace_text(DUK_SOURCE_TEXT 1 "\t/* Error handling complete, remove side effect protections.  Caller\n"
                 "\tduk_ext_making_error(thr->heap, 0);\n\t/* Error handling complete, remove side effect protections.  Caller\n")
# The catcher entry of a try (or a label) that the budget has no room for is
# lent from the allocator's reserve (engine/dukext.h), so that the try is
# entered and its own catch takes what its body throws.
duk_replace_text(DUK_SOURCE_TEXT 1 "\tcat = (duk_catcher *) DUK_ALLOC_CHECKED(thr, sizeof(duk_catcher));\n"
                 "\tcat = (duk_catcher *) duk_ext_alloc_catcher(thr, sizeof(duk_catcher));\n")
# A heap destroyed by duk_ext_destroy_heap_unfreed ends after its finalizers:
# its allocator takes its blocks back whole.
duk_replace_text(DUK_SOURCE_TEXT 1 "\t * are on the heap allocated list.\n\t */\n"
                 "\t * are on the heap allocated list.\n\t */\n\tif (duk_ext_leaves_blocks(heap)) {\n\t\treturn;\n\t}\n")
file(WRITE ${DUK_GEN_DIR}/duktape.cpp.tmp "${DUK_SOURCE_TEXT}")
configure_file(${DUK_GEN_DIR}/duktape.cpp.tmp ${DUK_GEN_DIR}/duktape.cpp COPYONLY)

# engine/dukext.cpp includes it, so that its additions see the engine's internals.
add_library(duktape_engine STATIC ${CMAKE_SOURCE_DIR}/engine/dukext.cpp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/engine/dukext.cpp PROPERTIES OBJECT_DEPENDS ${DUK_GEN_DIR}/duktape.cpp)
target_include_directories(duktape_engine BEFORE PUBLIC ${DUK_GEN_DIR} ${CMAKE_SOURCE_DIR}/engine)
target_compile_options(duktape_engine PRIVATE -w -fno-strict-aliasing)
set_target_properties(duktape_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(duktape_engine PUBLIC m)
