/*
 * Tests Config::load by writing config.json files into a per-process temporary folder and checking
 * which values load and which fail. It also checks the wording of the failures, which must name
 * the setting or the environment variable that gave the bad value.
 */
#include "platform/Config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kv::platform {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder named after the process id. The folder is removed by the
// destructor.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    dir_ = fs::temp_directory_path() / ("kv-config-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    // Clears these three variables so the addresses and CA file in the test files are not
    // overridden by the environment the tests happen to run in.
    for (const char* v : {"KELVORA_SERVICE_URL", "KELVORA_WEB_URL", "KELVORA_CA_FILE"}) {
      ::unsetenv(v);
    }
  }
  ~ConfigTest() override { fs::remove_all(dir_); }
  // The temporary ofstream is flushed and closed at the end of the statement, so the file is
  // complete before its path is returned to Config::load.
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

// Each case pairs a file's text with a piece of the expected message, matched as a substring; an
// empty piece means the file must load. The first case has no trailing "/", yet it must still load
// with serviceBaseUrl ending in "/".
TEST_F(ConfigTest, BadValuesAreNamedWithTheirSetting) {
  const std::string ca = write("ca.pem", "-----BEGIN CERTIFICATE-----\nx\n").string();
  write("plain.txt", "hello");
  const struct {
    const char* json;
    const char* error;  // empty: loads
  } cases[] = {
      {R"({"serviceBaseUrl": "https://127.0.0.1:9/mapi"})", ""},
      {R"({"serviceBaseUrl": 5})", "serviceBaseUrl must be a text in quotes, not 5"},
      {R"({"webUrl": ["x"]})", "webUrl must be a text in quotes"},
      {R"({"serviceBaseUrl": "127.0.0.1:8443/mapi/"})", "serviceBaseUrl in "},
      {R"({"serviceBaseUrl": "https:///mapi/"})", "is not an https:// address"},
      {R"({"webUrl": "http://example.org/"})", "webUrl in "},
      {R"({"caFile": "/nonexistent/ca.pem"})", "caFile in "},
      {R"({"caFile": "PLAIN"})", "holds no PEM certificate"},
      {R"({"caFile": "CA"})", ""},
      {R"({"keychain": "file"})", ""},
      {R"({"keychain": "cloud"})", "keychain in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string text = c.json;
    // "PLAIN" is replaced with the path of plain.txt, which holds no certificate. The quoted "CA"
    // (4 characters with its quotes) is replaced with the quoted path of ca.pem.
    if (auto at = text.find("PLAIN"); at != std::string::npos)
      text.replace(at, 5, (dir_ / "plain.txt").string());
    if (auto at = text.find("\"CA\""); at != std::string::npos)
      text.replace(at, 4, "\"" + ca + "\"");
    auto config = Config::load(write("config.json", text));
    if (*c.error == '\0') {
      ASSERT_TRUE(config) << config.error().message;
      EXPECT_EQ(config->serviceBaseUrl.back(), '/');
    } else {
      ASSERT_FALSE(config);
      EXPECT_NE(config.error().message.find(c.error), std::string::npos) << config.error().message;
    }
  }
}

// A missing file yields the defaults, so the environment variable is the only possible cause of
// failure. rfind at position 0 checks that the message starts with the variable's name. The
// variable is unset before the asserts so a failure cannot leave it set for later tests.
TEST_F(ConfigTest, TheEnvironmentIsNamedWhenItGaveTheBadValue) {
  ::setenv("KELVORA_CA_FILE", "/nonexistent/ca.pem", 1);
  auto config = Config::load(dir_ / "missing.json");
  ::unsetenv("KELVORA_CA_FILE");
  ASSERT_FALSE(config);
  EXPECT_EQ(config.error().message.rfind("KELVORA_CA_FILE: ", 0), 0u) << config.error().message;
}

}  // namespace
}  // namespace kv::platform
