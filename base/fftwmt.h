#pragma once
#include <fftw3.h>

#include <map>
#include <mutex>

// The sample type of sample data; the plans only pass pointers to it on.
struct TYPECPX;

// Creating and freeing FFTW plans must not run on two threads at once.
class FFTWHelper {
public:
    virtual fftwf_plan PlanCreate(int n, TYPECPX* in, TYPECPX* out, int sign) = 0;
    virtual void PlanFree(fftwf_plan plan) = 0;

protected:
    ~FFTWHelper() = default;
};

// The process-wide plan manager: every single-precision plan of the process
// is created and destroyed through it, or under its lock. Executing a plan
// needs no lock.
class FFTWMT : public FFTWHelper {
public:
    static FFTWMT& instance();

    // 1-D complex plan of size n, FFTW_ESTIMATE; sign -1 forward, +1 backward.
    fftwf_plan PlanCreate(int n, TYPECPX* in, TYPECPX* out, int sign) override;
    void PlanFree(fftwf_plan plan) override;

    // Runs fn under the plan lock and answers its result: for the calls that
    // plan inside another library, the creation, copy and destruction of the
    // liquid-dsp objects that hold FFTs (fskdem, fftfilt, firpfbch, spgram,
    // ofdmframe*, qdetector, ...). Never for processing calls.
    template <typename Fn>
    auto WithPlanLock(Fn&& fn) -> decltype(fn()) {
        Hold hold(m_mutex);
        return fn();
    }

    // Whether the calling thread holds the plan lock (inside WithPlanLock,
    // PlanCreate or PlanFree).
    bool callerHoldsPlanLock() const;

private:
    // Holds the lock while it lives and counts the hold for the calling thread.
    class Hold {
    public:
        explicit Hold(std::mutex& mutex);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        std::lock_guard<std::mutex> m_lock;
    };

    FFTWMT() = default;
    std::mutex m_mutex;
    std::map<fftwf_plan, fftwf_plan> m_plans;
};
