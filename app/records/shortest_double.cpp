#include "app/records/shortest_double.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace corvetail::app {
namespace {

// The shortest digits come from std::to_chars, which guarantees the shortest correctly
// rounded form; only the layout is ours. Its scientific form is "[-]d[.ddd]e±XX".
struct Decimal {
  bool negative = false;
  char digits[20];     // significant digits, no leading or trailing zeros
  int length = 0;
  int exponent = 0;    // value = 0.digits × 10^exponent
};

Decimal decompose(double value) {
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  const std::string_view form(text, static_cast<std::size_t>(written.ptr - text));
  Decimal decimal;
  std::size_t at = 0;
  if (form[at] == '-') {
    decimal.negative = true;
    ++at;
  }
  const auto e = form.find('e', at);
  for (; at < e; ++at) {
    if (form[at] != '.') decimal.digits[decimal.length++] = form[at];
  }
  std::size_t sign = e + 1;
  if (form[sign] == '+') ++sign;  // from_chars takes "-" but not "+"
  std::from_chars(form.data() + sign, form.data() + form.size(), decimal.exponent);
  decimal.exponent += 1;
  return decimal;
}

void append_exponent(std::string& out, int exponent) {
  char text[8];
  const auto written = std::to_chars(text, text + sizeof text, exponent);
  out.push_back('e');
  out.append(text, written.ptr);
}

}  // namespace

void append_shortest_double(std::string& out, double value) {
  if (value == 0.0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  const Decimal decimal = decompose(value);
  if (decimal.negative) out.push_back('-');
  const int length = decimal.length;
  const char* digits = decimal.digits;
  const int point = decimal.exponent;  // digits before the decimal point
  if (length <= point && point <= 16) {
    // 1234e7 -> 12340000000.0
    out.append(digits, static_cast<std::size_t>(length));
    out.append(static_cast<std::size_t>(point - length), '0');
    out.append(".0");
  } else if (0 < point && point <= 16) {
    // 1234e-2 -> 12.34
    out.append(digits, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits + point, static_cast<std::size_t>(length - point));
  } else if (-5 < point && point <= 0) {
    // 1234e-6 -> 0.001234
    out.append("0.");
    out.append(static_cast<std::size_t>(-point), '0');
    out.append(digits, static_cast<std::size_t>(length));
  } else {
    // 1e30, 1.234e33, 1.5e-7
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(length - 1));
    }
    append_exponent(out, point - 1);
  }
}

}  // namespace corvetail::app
