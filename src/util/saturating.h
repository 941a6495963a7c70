#pragma once
// Arithmetic on instants and durations that come from the store, the clock or the system: a value
// out of range sticks at the end of the int64 range instead of wrapping (signed overflow is undefined).
#include <cstdint>
#include <limits>

namespace tt {

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

inline std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out))
        return (a < 0) == (b < 0) ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Whole seconds (unsigned, as the system reports them) as milliseconds, at most the int64 maximum.
inline std::int64_t seconds_to_ms(std::uint64_t seconds) {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return seconds > max / 1000 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(seconds * 1000);
}

}  // namespace tt
