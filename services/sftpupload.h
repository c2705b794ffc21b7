// Upload of one local file by SFTP through libssh2, with password login and
// a check of the server's host key against a known-hosts file.
#pragma once
#include <string>

#include "base/stoppredicate.h"

struct SftpUploadOptions {
    std::string host;        // a dotted IPv4 address; no name is looked up
    int port = 22;
    std::string user;
    std::string password;    // never printed
    std::string folder;      // remote folder; the file keeps its base name
    std::string knownHosts;  // empty: ~/.ssh/known_hosts
    StopPredicate stop;      // ends the transfer early when it answers true
};

// Result codes of sftp_upload (bytes written when 0 or more).
enum SftpUploadCode {
    kSftpNoFile = -7,
    kSftpInitFailed = -100,
    kSftpConnectFailed = -101,
    kSftpSessionFailed = -102,
    kSftpHandshakeFailed = -103,
    kSftpAuthFailed = -104,
    kSftpLayerFailed = -105,
    kSftpOpenFailed = -106,
    kSftpNoMemory = -107,
    kSftpHostKeyRefused = -108,  // the server's key is not in the known-hosts file, or differs from it
};

// Uploads the local file `path` into the remote folder. Every network wait
// is bounded: a peer that stops answering ends the transfer with the code of
// the stage it was in (or, mid-file, the bytes written so far).
long sftp_upload(const SftpUploadOptions& opt, const std::string& path);
