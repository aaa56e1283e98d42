#pragma once

#include <string>

namespace kiln::values {

// The text of a number as scripts see it: whole numbers in plain decimal, NaN/+Inf/-Inf,
// otherwise the shortest round-tripping digits, scientific outside exponents -4..5.
std::string numberText(double d);

// The shortest round-tripping digits, scientific outside exponents -4..5, whole numbers
// included (2 gives "2", 1000000 gives "1e+06"); NaN/+Inf/-Inf. The number form of the
// default text of YAML values.
std::string shortestNumberText(double d);

}  // namespace kiln::values
