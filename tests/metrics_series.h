// Test support: the series of a metrics file in Prometheus' text format and
// their values, both as written; comment lines are left out.
//
//   test::Series got = test::seriesOf("# TYPE a gauge\na{state=\"x\"} 1\n");
//   got["a{state=\"x\"}"];   // "1"
#pragma once

#include <map>
#include <string>

namespace test {

using Series = std::map<std::string, std::string>;

inline Series seriesOf(const std::string& text) {
  Series series;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t blank = line.rfind(' ');
    series[line.substr(0, blank)] = line.substr(blank + 1);
  }
  return series;
}

}  // namespace test
