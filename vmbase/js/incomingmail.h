// Where the broker side of a bridged mailbox hands what the broker delivers.
#pragma once
#include <cstdint>

class IncomingMail {
public:
    // A message from the broker (the client's network thread).
    virtual void queueIncoming(int64_t from, const char* payload, int64_t length) = 0;

protected:
    ~IncomingMail() = default;
};
