#include "latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Values below 2^kSubBits have a bucket each; above, each power of two is cut into
// 2^kSubBits equal buckets.
constexpr uint32_t kSubBits = 7;
constexpr uint32_t kSub = 1u << kSubBits;
constexpr uint32_t kTopBit = 40;  // 2^40 ns is about 18 minutes
constexpr uint32_t kBuckets = kSub + (kTopBit - kSubBits + 1) * kSub;

}  // namespace

CLatencyHistogram::CLatencyHistogram() : buckets_(kBuckets, 0) {}

uint32_t CLatencyHistogram::BucketOf(uint64_t value) {
    if (value < kSub) {
        return static_cast<uint32_t>(value);
    }
    const uint32_t top = static_cast<uint32_t>(std::bit_width(value)) - 1;  // >= kSubBits
    if (top > kTopBit) {
        return kBuckets - 1;
    }
    const uint32_t shift = top - kSubBits;
    const uint32_t within = static_cast<uint32_t>((value >> shift) - kSub);
    return kSub + shift * kSub + within;
}

uint64_t CLatencyHistogram::UpperOf(uint32_t bucket) {
    if (bucket < kSub) {
        return bucket;
    }
    const uint32_t shift = (bucket - kSub) / kSub;
    const uint64_t within = (bucket - kSub) % kSub;
    return ((kSub + within + 1) << shift) - 1;
}

void CLatencyHistogram::Record(uint64_t nanoseconds) {
    ++buckets_[BucketOf(nanoseconds)];
    ++count_;
    min_ = std::min(min_, nanoseconds);
    max_ = std::max(max_, nanoseconds);
    sum_ += nanoseconds;
}

void CLatencyHistogram::Merge(const CLatencyHistogram& other) {
    for (uint32_t i = 0; i < kBuckets; ++i) {
        buckets_[i] += other.buckets_[i];
    }
    count_ += other.count_;
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
    sum_ += other.sum_;
}

double CLatencyHistogram::Mean() const {
    return count_ ? static_cast<double>(sum_ / count_) : 0.0;
}

uint64_t CLatencyHistogram::Percentile(double q) const {
    if (count_ == 0) {
        return 0;
    }
    q = std::clamp(q, 0.0, 1.0);
    // The rank of the value asked for, 1-based; at least the first value.
    const uint64_t rank =
        std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(count_))));
    uint64_t seen = 0;
    for (uint32_t i = 0; i < kBuckets; ++i) {
        seen += buckets_[i];
        if (seen >= rank) {
            // The last bucket also holds every value past its range.
            return i == kBuckets - 1 ? max_ : std::clamp(UpperOf(i), min_, max_);
        }
    }
    return max_;
}
