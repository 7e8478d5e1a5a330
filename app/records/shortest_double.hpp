#pragma once
// Decimal text of a 64-bit float for the interface: the fewest digits that read back to the
// same double, laid out as the interface's JSON expects. An integral value keeps one fraction
// digit ("1.0", "-0.0"); a magnitude of 1e16 or more, or below 1e-5, takes an exponent without
// "+" or leading zeros ("1e16", "1.5e-7", "5e-324"); everything between is plain ("0.0001",
// "123.45").
#include <string>

namespace corvetail::app {

/// Appends the text of `value` to `out`. Precondition: `value` is finite (the JSON writer
/// turns NaN and the infinities into null before it gets here).
void append_shortest_double(std::string& out, double value);

}  // namespace corvetail::app
