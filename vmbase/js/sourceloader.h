// Where a task's scripts come from: a local file, a download, or an archive.
#pragma once
#include <cstddef>
#include <string>

#include "js/urlredaction.h"

struct archive;

// One loaded script text (record and buffers from malloc). The text is
// followed by a zero byte that `length` does not count.
struct SourceCode {
    char* name;
    char* text;
    size_t length;
    bool downloaded;  // fetched over the network: always compiled as source
};

SourceCode* new_source_code(const char* name, char* text, size_t length, bool downloaded);
void free_source_code(SourceCode* code);

class SourceLoader {
public:
    explicit SourceLoader(const char* path);
    virtual ~SourceLoader();
    virtual SourceCode* getMainSource() { return m_main; }
    // A further script for load(); the caller owns the result.
    virtual SourceCode* loadSource(const char* name) = 0;
    // Data file names of IQData and FloatData are used unchanged.
    virtual bool resolvesDataPaths() { return false; }
    // Writes the name to use into `out` (kResolvedPathSize bytes). A name
    // is never cut: when the result would not fit, `out` is left empty and
    // the answer is false, with errno ENAMETOOLONG.
    virtual bool resolvePath(const char* name, char* out) = 0;
    virtual void onSourceLoaded(SourceCode* code) {}
    virtual bool isCached(const char* name) { return false; }
    virtual void reservedHook() {}
    virtual SourceCode* getCached(const char* name) { return nullptr; }

    const char* getPath() const { return m_path; }

protected:
    char* m_path;
    SourceCode* m_main = nullptr;
};

constexpr size_t kResolvedPathSize = 4097;

// The file a task's script names: resolved by its script source, or used as
// given without one. False, with errno ENAMETOOLONG, when the name to use
// does not fit in kResolvedPathSize bytes with its terminating zero.
bool resolve_script_path(SourceLoader* loader, const char* name, std::string* out);

class LocalSourceLoader : public SourceLoader {
public:
    explicit LocalSourceLoader(const char* name);
    ~LocalSourceLoader() override;
    SourceCode* loadSource(const char* name) override;
    bool resolvePath(const char* name, char* out) override;
    SourceCode* loadFile(const char* name);

private:
    void rememberBaseDir(const char* name);

    char m_baseDir[4097];
    bool m_hasBaseDir = false;
};

class ArchiveSourceLoader : public SourceLoader {
public:
    explicit ArchiveSourceLoader(const char* name);
    ~ArchiveSourceLoader() override;
    SourceCode* loadSource(const char* name) override;
    bool resolvePath(const char* name, char* out) override;
    SourceCode* readEntry(const char* entry);

private:
    // A reader on the downloaded bytes, or on the file through a descriptor
    // returned in `fd` that the caller closes after freeing the reader.
    struct archive* openReader(int* fd);
    // The data of the current entry, at most `size` bytes, as a new SourceCode.
    SourceCode* readEntryData(struct archive* a, const char* entryName, size_t size);
    struct archive* m_archive = nullptr;
    char* m_download = nullptr;
    long m_downloadLength = 0;
};

// The loader for a script name: archives by their suffix, else local files
// and downloads. Null for a null name.
SourceLoader* create_source_loader(const char* name);
