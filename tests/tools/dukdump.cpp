// Compiles a script as a program and writes the engine's bytecode dump of it:
//     dukdump input.js output.bin
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "duktape.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dukdump input.js output.bin\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that fails to open leaves failbit set without eofbit, so the program ends with 1
    // before any heap is made.
    if (!in.good() && !in.eof()) return 1;
    duk_context* ctx = duk_create_heap_default();
    if (!ctx) return 1;
    // The pushed string is the filename that the compile call takes from the stack with the
    // source, so a syntax error message names "input".
    duk_push_string(ctx, "input");
    if (duk_pcompile_lstring_filename(ctx, 0, text.data(), text.size()) != 0) {
        fprintf(stderr, "%s\n", duk_safe_to_string(ctx, -1));
        duk_destroy_heap(ctx);
        return 1;
    }
    // Replaces the compiled function at the stack top with a buffer of its bytecode, which the
    // next call reads as raw bytes together with its size.
    duk_dump_function(ctx);
    duk_size_t size = 0;
    const char* bytes = static_cast<const char*>(duk_get_buffer(ctx, -1, &size));
    FILE* out = fopen(argv[2], "wb");
    // A file that cannot be opened and a short write both give exit status 1, and the heap is
    // destroyed in either case.
    bool ok = out && fwrite(bytes, 1, size, out) == size;
    if (out) fclose(out);
    duk_destroy_heap(ctx);
    return ok ? 0 : 1;
}
