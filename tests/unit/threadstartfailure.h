// Thread starts that fail on purpose: the unit test program puts its own
// pthread_create in front of the system's, which passes every start on
// unless a test asked for a failure.
#pragma once

// The n-th thread start from now (1: the next) fails with EAGAIN, as when
// the system has no room for another thread; 0 lets every start through.
void failThreadStart(int n);
