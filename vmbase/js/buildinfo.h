#pragma once
// Written at build time (cmake/buildinfo.cmake).
extern const char* const kSourceRevision;  // 40 hexadecimal digits
extern const char* const kBuildDate;       // YYYYMMDD
