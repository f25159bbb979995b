#pragma once
// The demo server's command line:
//   pelicore-demo-pop3 [--port N] [--folder DIR] [--idle-timeout SECONDS]

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelicore::demo {

// A command line that cannot be used; the text says why.
class EDemoUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDemoOptions {
  int Port = 0;                  // 0: the system chooses
  std::string Folder;            // of the sample messages
  std::int32_t IdleTimeOut = 0;  // milliseconds
};

inline constexpr const char* DemoUsageText =
    "usage: pelicore-demo-pop3 [--port N] [--folder DIR] [--idle-timeout SECONDS]\n";

// The options after the program's name. Port is 0 to 65535 and the idle
// time-out 1 to 86400 seconds, both in decimal digits only; anything else
// (a word where a number belongs, an unknown option, an option without its
// value) throws EDemoUsage.
TDemoOptions ParseDemoOptions(const std::vector<std::string>& Args, TDemoOptions Defaults);

}  // namespace pelicore::demo
