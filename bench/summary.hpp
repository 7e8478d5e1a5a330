#pragma once
// One row of the summary table `make bench` prints after every benchmark has run: each
// benchmark calls this for its headline figures, and the Makefile gathers the rows (the lines
// that start with "summary\t") into one table.
#include <cstdio>
#include <string>

namespace corvetail::bench {

/// `ratio` is ours over the reference, oriented so that above 1 is better than the reference;
/// `detail` carries the absolute figures behind it.
inline void summary_row(const std::string& benchmark, const std::string& measure, const std::string& reference,
                        double ratio, const std::string& detail = "") {
  std::printf("summary\t%s\t%s\t%s\t%.3gx\t%s\n", benchmark.c_str(), measure.c_str(), reference.c_str(), ratio,
              detail.c_str());
  std::fflush(stdout);
}

}  // namespace corvetail::bench
