// How often a search looks at the clock and its stop flag. A look costs a
// system call where the limit counts processor time, while an expansion
// costs from a microsecond on a small level to tens of milliseconds on one
// of hundreds of boxes. So the expansions between two looks follow the rate
// of the last stretch: as many as take about `target` seconds, from 1 to
// max_every, at most doubling from one stretch to the next. A limit is then
// noticed within about target seconds plus one expansion, however long the
// expansions are.
#pragma once

#include <algorithm>

namespace engine {

class Cadence {
public:
    static constexpr int max_every = 256;

    explicit Cadence(double target) : target_(target) {}

    /// Counts an expansion about to be made: true when the clock is due.
    bool due() { return ++since_ >= every_; }

    /// After a look at the clock: the seconds since the look before.
    void looked(double interval) {
        const double per = interval / std::max(since_, 1);
        const double fit = per > 0 ? target_ / per : max_every;
        const double limit = std::min<double>(2.0 * every_, max_every);
        every_ = std::max(1, static_cast<int>(std::min(fit, limit)));
        since_ = 0;
    }

    /// The expansions from one look to the next.
    int every() const { return every_; }

private:
    double target_;
    int every_ = 1;
    int since_ = 0;
};

}  // namespace engine
