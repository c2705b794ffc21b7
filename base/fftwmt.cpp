#include "base/fftwmt.h"

#include <cstdio>

FFTWMT& FFTWMT::instance() {
    static FFTWMT* manager = new FFTWMT();  // kept until the process ends
    return *manager;
}

fftwf_plan FFTWMT::PlanCreate(int n, TYPECPX* in, TYPECPX* out, int sign) {
    std::lock_guard<std::mutex> lock(m_mutex);
    fftwf_plan plan = fftwf_plan_dft_1d(n, reinterpret_cast<fftwf_complex*>(in),
                                        reinterpret_cast<fftwf_complex*>(out),
                                        sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
    if (plan) m_plans[plan] = plan;
    return plan;
}

void FFTWMT::PlanFree(fftwf_plan plan) {
    std::lock_guard<std::mutex> lock(m_mutex);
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
