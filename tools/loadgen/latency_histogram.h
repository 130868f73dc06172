// CLatencyHistogram: round-trip times in nanoseconds, kept in log-linear buckets (128 per
// power of two, so a reported percentile is within 1% of the true value), mergeable.
// Not thread-safe: each worker thread keeps its own and the totals are merged afterwards.
#pragma once

#include <cstdint>
#include <vector>

class CLatencyHistogram {
  public:
    CLatencyHistogram();

    // Values above about 18 minutes are kept in the last bucket.
    void Record(uint64_t nanoseconds);
    void Merge(const CLatencyHistogram& other);

    uint64_t Count() const { return count_; }
    uint64_t Max() const { return max_; }
    uint64_t Min() const { return count_ ? min_ : 0; }
    double Mean() const;
    // The smallest recorded value v such that at least fraction q of the values are <= v,
    // as the upper end of v's bucket (never above Max()). 0 when empty; q is clamped to
    // [0, 1].
    uint64_t Percentile(double q) const;

  private:
    static uint32_t BucketOf(uint64_t value);
    static uint64_t UpperOf(uint32_t bucket);

    std::vector<uint64_t> buckets_;
    uint64_t count_ = 0;
    uint64_t min_ = UINT64_MAX;
    uint64_t max_ = 0;
    long double sum_ = 0;
};
