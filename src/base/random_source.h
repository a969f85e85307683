#pragma once
// The injectable source of randomness. The program uses an unseeded source; tests pass a seeded
// one, or a scripted subclass, so that simulated readings are fixed.
//
// A RandomSource is not thread-safe: each object that draws owns its own source.

#include <cstdint>
#include <memory>
#include <random>

namespace ergovant {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly distributed fraction in [0, 1).
    virtual double random() = 0;

    // A fraction between a and b: a + (b - a) * random().
    double uniform(double a, double b) { return a + (b - a) * random(); }
    // A whole number from a to b, both included.
    int randint(int a, int b) {
        const double r = random();
        int v = a + static_cast<int>(r * static_cast<double>(b - a + 1));
        return v > b ? b : v;
    }
    // An index in [0, n) for picking one of n items (n > 0).
    std::size_t index(std::size_t n) {
        auto v = static_cast<std::size_t>(random() * static_cast<double>(n));
        return v >= n ? n - 1 : v;
    }
};

class MersenneRandomSource final : public RandomSource {
public:
    // Unseeded: seeded from the operating system's entropy.
    MersenneRandomSource() : engine_(std::random_device{}()) {}
    explicit MersenneRandomSource(std::uint64_t seed) : engine_(seed) {}
    double random() override { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }

private:
    std::mt19937_64 engine_;
};

inline std::unique_ptr<RandomSource> make_random_source() { return std::make_unique<MersenneRandomSource>(); }

}  // namespace ergovant
