/*
 * Serialises FFTW single-precision plan creation and destruction behind one mutex, and records
 * each live plan in a map so that freeing an unknown plan prints a message instead of destroying
 * it. Each Hold takes the mutex and raises a thread-local count, so callerHoldsPlanLock answers
 * only for the calling thread.
 */
#include "base/fftwmt.h"

#include <cstdio>

namespace {
// How many holds of the plan lock the calling thread is inside.
thread_local int t_planLockHolds = 0;
}  // namespace

FFTWMT::Hold::Hold(std::mutex& mutex) : m_lock(mutex) { ++t_planLockHolds; }

FFTWMT::Hold::~Hold() { --t_planLockHolds; }

bool FFTWMT::callerHoldsPlanLock() const { return t_planLockHolds > 0; }

FFTWMT& FFTWMT::instance() {
    static FFTWMT* manager = new FFTWMT();  // kept until the process ends
    return *manager;
}

fftwf_plan FFTWMT::PlanCreate(int n, TYPECPX* in, TYPECPX* out, int sign) {
    Hold hold(m_mutex);
    // A sign below 0 plans forward; 0 or above plans backward.
    fftwf_plan plan = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in),
                                        reinterpret_cast<fftwf_complex*>(out),
                                        sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
    if (plan) m_plans[plan] = plan;
    return plan;
}

void FFTWMT::PlanFree(fftwf_plan plan) {
    Hold hold(m_mutex);
    if (!plan) return;
    auto it = m_plans.find(plan);
    if (it == m_plans.end()) {
        fputs("PlanFree ???", stderr);
        fflush(stderr);
        return;
    }
    fftwf_destroy_plan(plan);
    m_plans.erase(it);
}
