// Fuzzes the Base64 and UU codec in both directions. The first input byte
// picks the method; the rest is decoded as if it were an encoded part (any
// bytes, no sanitizer report), then encoded and decoded again, which must
// give back exactly those bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codec/NMUUE.h"
#include "platform/Streams.h"

namespace {

using pelicore::TMemoryStream;

std::string Run(pelicore::TNMUUProcessor& Codec, const std::string& Input, bool Encode) {
  TMemoryStream In, Out;
  In.WriteBuffer(Input.data(), static_cast<std::int64_t>(Input.size()));
  In.SetPosition(0);
  Codec.InputStream = &In;
  Codec.OutputStream = &Out;
  if (Encode)
    Codec.Encode();
  else
    Codec.Decode();
  Codec.InputStream = Codec.OutputStream = nullptr;
  return Out.DataString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  static auto Codec = pelicore::MakeComponent<pelicore::TNMUUProcessor>(nullptr);
  Codec->Method = (Data[0] & 1) != 0 ? pelicore::uuCode : pelicore::uuMime;
  const std::string Bytes(reinterpret_cast<const char*>(Data) + 1, Size - 1);

  Run(*Codec, Bytes, false);

  const std::string Decoded = Run(*Codec, Run(*Codec, Bytes, true), false);
  if (Decoded != Bytes) {
    std::fprintf(stderr, "round trip changed %zu bytes into %zu bytes\n", Bytes.size(), Decoded.size());
    std::abort();
  }
  return 0;
}
