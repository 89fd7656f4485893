#include "accounts/CredentialsValidation.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::accounts {
namespace {

TEST(ValidateEmail, Cases) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"ann@example.org", true},
      {"ann.lee+pano@mail.example.co", true},
      {"o'hara!#$%&*/=?^_`{|}~@x-y.io", true},
      {"a@b.c1", true},               // last part of digits counts
      {"a@b.abcdef", true},           // six
      {"a@b.abcdefg", false},         // seven
      {"a@b.c", false},               // one
      {"a@localhost", false},         // no dot in the domain
      {"ann@exa_mple.org", false},    // "_" is not a domain character
      {"ann lee@example.org", false}, // space
      {"ann@@example.org", false},
      {".ann@example.org", false},
      {"ann.@example.org", false},
      {"", false},
      {"ann@example.org\n", false},
      {std::string(250, 'a') + "@b.org", false},  // longer than any address
  };
  for (const auto& c : cases) EXPECT_EQ(validateEmail(c.text), c.valid) << c.text;
}

TEST(ValidateEmail, HostileInputIsRejectedQuickly) {
  EXPECT_FALSE(validateEmail(std::string(100000, 'a') + "!"));
  EXPECT_FALSE(validateEmail(std::string(200, '.') + "@" + std::string(40, '-')));
}

TEST(ValidatePassword, AtLeastSixCharacters) {
  EXPECT_FALSE(validatePassword("12345"));
  EXPECT_TRUE(validatePassword("123456"));
  EXPECT_FALSE(validatePassword("äöüäö"));   // five characters, ten bytes
  EXPECT_TRUE(validatePassword("äöüäöü"));
  EXPECT_FALSE(validatePassword(""));
}

}  // namespace
}  // namespace kv::accounts
