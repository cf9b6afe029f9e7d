#include "trusted_publishing/base64url.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeBase64Url, DecodesWithAndWithoutPadding) {
  struct Case {
    std::string_view encoded;
    std::string_view decoded;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zg==", "f"},
      {"Zm8", "fo"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      // '-' and '_' where base64 has '+' and '/'.
      {"-_-_", "\xfb\xff\xbf"},
      {"eyJyZXBvIjoiby9yIn0", R"({"repo":"o/r"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeBase64Url(c.encoded), std::string(c.decoded)) << c.encoded;
}

TEST(DecodeBase64Url, RefusesWhatNoEncodingGives) {
  for (std::string_view bad : {"Z", "Zm9vY", "Zm+v", "Zm/v", "Zm9v=", "Z===", "Zg=a", "Zm 9v", "=Zg"}) {
    EXPECT_EQ(decodeBase64Url(bad), std::nullopt) << bad;
  }
}

}  // namespace
