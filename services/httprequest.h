// The HTTP GET and POST of the "IO" module, shared by the TLE download.
#pragma once
#include <cstddef>

// Requests `url` with libcurl: a POST with `postFields` as its body when
// they are given, else a GET. Sends "User-Agent: Pellmote 1.0", gives up
// after 2 seconds, resolves names over IPv4 only and follows no redirect.
//
// Answers the response body of a 200 answer in a malloc'd buffer followed by
// a zero byte (free it with free()); *length, when given, receives the
// body's byte count (the body may hold zero bytes of its own). Answers null
// when the request fails, the body would pass 262,142 bytes, or the status
// is not 200; only a failed transfer prints its two lines on standard error.
char* http_request(const char* url, const char* postFields, size_t* length = nullptr);

// libcurl's process-wide state, set up once before the first transfer of any
// task and never torn down while the program runs.
void curl_init_once();
