// A file written whole under a temporary name beside it and renamed over its
// name once complete, so that whatever ends the writing (a kill, a full
// disk) the name holds either the former whole file or the new whole one.
// A name that is no regular file (a FIFO, a device) has no former contents to
// keep: it is written in place, as it is where the folder takes no new names.
#pragma once
#include <string>

class ReplacingFile {
public:
    explicit ReplacingFile(std::string path);
    // Removes the temporary file unless it was renamed over the name.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Makes the temporary file, empty, write-only and close-on-exec, with the
    // mode (and owner, where allowed) of the file it replaces, or the mode a
    // new file gets under the umask. Answers its descriptor, which the caller
    // closes; -1 when the name is to be written in place (inPlace()) and -1
    // with errno set when neither can be done.
    int create();
    bool inPlace() const { return m_inPlace; }
    // Renames the written temporary file over the name; false, errno set,
    // when that failed (the temporary file is removed then).
    bool commit();

private:
    void discard();

    std::string m_path;
    int m_dir = -1;       // the folder of the file that is replaced
    std::string m_base;   // that file's name in its folder
    std::string m_temp;   // the temporary file's name in that folder; empty: none
    bool m_inPlace = false;
};
