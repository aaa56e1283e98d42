#pragma once

#include <string>

namespace kiln::values {

// The text of a number as scripts see it: whole numbers in plain decimal, NaN/+Inf/-Inf,
// otherwise the shortest round-tripping digits, scientific outside exponents -4..5.
std::string numberText(double d);

}  // namespace kiln::values
