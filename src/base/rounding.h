#pragma once
// The one rounding rule of the program: Python's round(x, n). The exact binary value is rounded to
// n decimals with ties to even, so 2.675 -> 2.67 (it is stored as 2.67499…), 0.125 -> 0.12 and
// 0.375 -> 0.38. std::round rounds ties away from zero and must not be used for "to N decimals".

namespace ergovant {

// NaN and infinities come back unchanged.
double round_to(double value, int decimals);

}  // namespace ergovant
