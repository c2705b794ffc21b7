// A file written whole under a temporary name beside it and renamed over its
// name once complete, so that whatever ends the writing (a kill, a full
// disk) the name holds either the former whole file or the new whole one.
//
// A rename makes a new file: it is done only where the new file is the same
// file to everyone else, as a careful editor does. The name must lead to a
// regular file with one name, not through /proc; the new file must get the
// old one's owner and group (the writer owns it, or may give it away), its
// permissions and its extended attributes. Any other file (another user's,
// one with more names, a FIFO, a device, a file a link leads nowhere to yet)
// is written in place, as it is where the folder or the mount refuses the
// rename (a sticky folder, a file mounted on its own, another file system).
//
// A name that leads to the program's own standard output or error
// (/dev/stdout, /dev/stderr, /dev/fd/1, /proc/self/fd/2 ...) is written
// through that stream, in order with the lines the program prints there, and
// truncates nothing.
//
// The temporary file is named after the file it is for and the process:
// ".NAME.orvantis-PID-N.tmp" (NAME cut to fit one folder entry). The ends of
// the program that its signal handlers and exit() take remove the temporary
// files of the saves in progress (removeTemporaries()); only an uncatchable
// kill can leave one.
#pragma once
#include <cstddef>
#include <string>

class ReplacingFile {
public:
    explicit ReplacingFile(std::string path);
    // Removes the temporary file unless it was renamed over the name.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Makes the file to write, empty, write-only and close-on-exec: the
    // temporary file, with the owner, mode and attributes of the file it
    // replaces (or the mode a new file gets under the umask), or, for a
    // name of the program's own output, an unnamed file that commit() sends
    // to the stream. Answers its descriptor, which the caller closes; -1 when
    // the name is to be written in place (inPlace()) and -1 with errno set
    // when neither can be done.
    int create();
    bool inPlace() const { return m_inPlace; }
    // Puts what was written in its place: renames the temporary file over
    // the name (or, where the folder or the mount refuses that, copies it
    // into the file in place), or sends it to the stream. False, errno set,
    // when that failed (the temporary file is removed then).
    bool commit();
    // Whether a save that failed left the file as it was: true where only
    // the temporary file was written (not in place, not to a stream).
    bool keptFormer() const { return m_stream < 0 && !m_copied; }

    // The standard stream (1 or 2) that the name leads to, through the
    // links of /dev and /proc; -1 for any other name.
    static int streamOf(const std::string& path);
    // Writes the bytes to standard output (1) or error (2) through the
    // program's own stream, under its lock: after what was printed before,
    // before what is printed next. False, errno set, when the stream refused
    // them.
    static bool writeToStream(int stream, const char* data, size_t size);

    // Removes the temporary files of every save in progress; no save makes
    // one after this. Async-signal-safe: the program's end on a signal calls
    // it.
    static void removeTemporaries();

private:
    void discard();
    bool copyInPlace();
    bool sendToStream();

    std::string m_path;
    std::string m_target; // the file the name leads to (links followed)
    int m_dir = -1;       // the folder of the file that is replaced
    std::string m_base;   // that file's name in its folder
    std::string m_temp;   // the temporary file's name in that folder; empty: none
    void* m_slot = nullptr; // the temporary file's entry for the program's end
    int m_stream = -1;    // the standard stream the name leads to
    int m_spool = -1;     // what is written for the stream, read back by commit()
    bool m_inPlace = false;
    bool m_copied = false;  // the commit wrote the file in place
};
