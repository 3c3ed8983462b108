#ifndef TERN5_BENCHTIMING_H
#define TERN5_BENCHTIMING_H

// What the benchmarks share for timing a short piece of work.

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace Bench {

// The median over @p samples samples of the nanoseconds one call of @p f takes, each sample timing
// @p batch calls in a row (short calls are below the clock's resolution one by one).
template<typename F> double medianNs(F f, int samples, int batch)
{
    std::vector<double> times;
    times.reserve(samples);
    for (int s = 0; s < samples; ++s) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < batch; ++i) {
            f();
        }
        times.push_back(double(timer.nsecsElapsed()) / batch);
    }
    std::nth_element(times.begin(), times.begin() + samples / 2, times.end());
    return times[samples / 2];
}

} // namespace Bench

#endif
