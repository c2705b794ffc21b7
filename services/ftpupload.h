// Upload of one local file by FTP through libcurl.
#pragma once
#include <string>

#include "base/stoppredicate.h"

struct FtpUploadOptions {
    std::string host;
    std::string user;
    std::string password;
    std::string folder;  // below the login folder; one leading "/" is dropped; empty: the login folder
    bool passive = false;
    StopPredicate stop;  // ends the transfer early when it answers true
};

// Result codes of ftp_upload besides 1 (uploaded).
enum FtpUploadCode {
    kFtpEmptyName = -4,
    kFtpNoFile = -5,
    kFtpTransferFailed = -6,
};

// Uploads `file` (as given, relative to the working folder) under its base
// name. User name and password go to the server through libcurl's login
// options, never into the URL; folder and name are escaped in the URL.
// Answers 1 when the server took the whole file, else a negative code; a
// failed transfer prints "curl_easy_perform() failed: <reason>". The
// transfer gives up on a server that stops answering.
int ftp_upload(const FtpUploadOptions& opt, const std::string& file);
