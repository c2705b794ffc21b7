// Peak ranking of analysis results: the significant peaks of a magnitude
// spectrum, and the lags of an autocorrelation that stand out of their
// smoothed neighbourhood. Configured with the number of values; a search
// allocates nothing once the object was configured for that many values.
#pragma once
#include <vector>

class PeakSearch {
public:
    struct Lag {
        int index;    // the lag reported: three after the scored one
        float score;  // how far the values' five-point mean lies above the value
    };

    // Room for searches over n values (n >= 0). Room already there is kept,
    // so alternating sizes allocate only for the largest. False when it
    // cannot be reserved; the size is then 0.
    bool configure(int n);
    int size() const { return m_n; }

    // The peaks of v[0 .. size()-1]: indices 3 .. size()-4 (none below seven
    // values) whose residual against the five-point mean reaches 2.5 times
    // the residuals' deviation and which are local maxima; strongest first,
    // and of equal values only the lowest index.
    const std::vector<int>& spectrumPeaks(const float* v);
    // The lags of v[0 .. size()-1] by score, highest first, equal scores
    // once; the list ends with the first lag scoring below a tenth of the top
    // score (that lag included).
    const std::vector<Lag>& lagPeaks(const float* v);

private:
    int m_n = 0;
    std::vector<float> m_smooth;
    std::vector<float> m_residual;
    std::vector<int> m_peaks;
    std::vector<Lag> m_lags;
};
