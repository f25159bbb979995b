/*
 * Reads option and value in pairs, starting from the defaults, so an option not given keeps its
 * default and a repeated one keeps its last value.
 */
#include "tools/DemoOptions.h"

namespace pelicore::demo {
namespace {

// Only digits, so that "abc", "-1", " 80" or "80x" are refused rather than
// read as 0 or as a part of them.
long Within(const std::string& Option, const std::string& Text, long Low, long High) {
  // At most 9 digits keeps stol within long. Anything else becomes -1, which is below every Low:
  // "99999999999999999999" is refused this way.
  bool Digits = !Text.empty() && Text.size() <= 9;
  for (const char Ch : Text) Digits = Digits && Ch >= '0' && Ch <= '9';
  const long Value = Digits ? std::stol(Text) : -1;
  if (Value < Low || Value > High)
    throw EDemoUsage(Option + " takes a whole number from " + std::to_string(Low) + " to " + std::to_string(High) +
                     ", not '" + Text + "'");
  return Value;
}

}  // namespace

TDemoOptions ParseDemoOptions(const std::vector<std::string>& Args, TDemoOptions Defaults) {
  TDemoOptions Options = std::move(Defaults);
  for (std::size_t I = 0; I < Args.size(); ++I) {
    const std::string& Option = Args[I];
    if (Option != "--port" && Option != "--folder" && Option != "--idle-timeout")
      throw EDemoUsage("unknown option '" + Option + "'");
    if (I + 1 == Args.size()) throw EDemoUsage(Option + " needs a value");
    const std::string& Value = Args[++I];
    if (Option == "--port")
      Options.Port = static_cast<int>(Within(Option, Value, 0, 65535));
    else if (Option == "--folder")
      Options.Folder = Value;
    else
      Options.IdleTimeOut = static_cast<std::int32_t>(Within(Option, Value, 1, 86400) * 1000);
  }
  return Options;
}

}  // namespace pelicore::demo
