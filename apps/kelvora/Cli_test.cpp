// The command line as a user runs it: the real `kelvora` program on a scratch home, checked for
// its exit code, its message and its --json document against the one schema of docs/json.md;
// the stand-in service runs in this process on loopback where a command needs it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "capture/sim/SimulatedCapture.h"
#include "capture/sim/SyntheticScene.h"
#include "capture/sim/VirtualCamera.h"
#include "capture/stitch/Image.h"
#include "capture/stitch/output/ImageMetadata.h"
#include "devservice/DevService.h"
#include "devservice/ServiceDatabase.h"
#include "devservice/testing/TestService.h"
#include "platform/Files.h"
#include "sharing/testing/SmtpSink.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The result of one program run: the exit code (or 128 plus the signal number when the child was
// killed), and all it wrote on standard output and standard error.
struct Outcome {
  int code = -1;
  std::string out, err;
  // Parses standard output without throwing: empty output or text that is not JSON gives a
  // discarded value, which validates then reports as "not JSON" instead of aborting the test.
  json doc() const {
    auto j = json::parse(out, nullptr, /*allow_exceptions=*/false);
    return j;
  }
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an exception, so the checks on it simply fail.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// --- The schema of docs/json.md, as rules ---------------------------------------------------

const std::set<std::string> kStateNames = {"unpublishing", "queued",    "uploading", "local",
                                           "processing",   "failed",    "published", "ready"};
// Quantities must carry their unit in the name: these bare names are not allowed.
const std::set<std::string> kUnitlessNames = {
    "distance",  "horizontalFov", "verticalFov", "fovx",     "fovy",   "latitude",
    "longitude", "width",         "height",      "coverage", "status", "statusTxt"};
// Keys every local panorama document must have, whether it comes from import, a list row, show or
// publish; only their presence is checked, so a key whose value is null still counts.
const std::vector<std::string> kLocalPanoramaKeys = {
    "id",       "title",           "description",      "tags",
    "dateCreated", "datePublished", "state",           "stateName",
    "statusText", "progress",      "place",            "latitudeDegrees",
    "longitudeDegrees", "horizontalFovDegrees", "verticalFovDegrees", "panoramaId",
    "handle",   "pageUrl",         "file"};
// Keys each item of a remote list must have; place and distanceMeters may be present as null,
// which the publishing test requires when the panorama has no position.
const std::vector<std::string> kRemotePanoramaKeys = {
    "panoramaId", "title", "description", "tags", "author", "place", "latitudeDegrees",
    "longitudeDegrees", "distanceMeters", "horizontalFovDegrees", "verticalFovDegrees",
    "isFavorite", "handle", "pageUrl", "thumbnailUrl"};

// Walks the document recursively and appends one message per broken rule, with a path such as
// $.items[0].dateCreated, so a single run reports every problem instead of stopping at the first.
void checkRules(const json& j, const std::string& where, std::vector<std::string>& problems) {
  // Keys must start with a lowercase letter and contain only letters and digits, so snake_case,
  // kebab-case and capitalised keys all fail.
  static const std::regex camel("^[a-z][A-Za-z0-9]*$");
  // A four-digit year, two-digit fields, whole seconds and a literal Z: fractional seconds or an
  // offset such as +02:00 fail.
  static const std::regex iso(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)");
  // Arrays have no keys of their own; each element is checked with its index added to the path.
  if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      checkRules(j[i], where + "[" + std::to_string(i) + "]", problems);
    }
    return;
  }
  // A scalar has no rules of its own; its key was already checked by the caller.
  if (!j.is_object()) return;
  for (const auto& [key, value] : j.items()) {
    const std::string at = where + "." + key;
    if (!std::regex_match(key, camel)) problems.push_back(at + ": not lowerCamelCase");
    if (kUnitlessNames.count(key)) problems.push_back(at + ": a quantity without its unit");
    // The rfind at position 0 is a prefix test: every key beginning with "date" must be null or an
    // ISO string, so a number such as a Unix timestamp is reported.
    if (key.rfind("date", 0) == 0 && !value.is_null() &&
        !(value.is_string() && std::regex_match(value.get<std::string>(), iso))) {
      problems.push_back(at + ": not an ISO 8601 UTC date: " + value.dump());
    }
    // A list is recognised by its items key; its sibling total must be an integer no smaller than
    // the number of items, e.g. three items with total 2 fail, while one item of a page with total
    // 5 passes.
    if (key == "items") {
      if (!value.is_array()) problems.push_back(at + ": not an array");
      if (!j.contains("total") || !j["total"].is_number_integer() ||
          j["total"].get<std::int64_t>() < static_cast<std::int64_t>(value.size())) {
        problems.push_back(where + ": a list without a total of at least its items");
      }
    }
    // A numeric state must come with a known stateName beside it, e.g. state -2 alone fails, but
    // -2 with "queued" passes.
    if (key == "state" && value.is_number() &&
        !(j.contains("stateName") && j["stateName"].is_string() &&
          kStateNames.count(j["stateName"].get<std::string>()))) {
      problems.push_back(where + ": state without a known stateName");
    }
    // Every value is descended into, so the rules hold for nested objects and for objects inside
    // arrays alike.
    checkRules(value, at, problems);
  }
}

// Every rule, plus the keys every document of a kind has.
::testing::AssertionResult validates(const json& doc,
                                     const std::vector<std::string>& requiredKeys = {}) {
  // A discarded value comes from the non-throwing parse in Outcome::doc.
  if (doc.is_discarded()) return ::testing::AssertionFailure() << "not JSON";
  if (!doc.is_object()) return ::testing::AssertionFailure() << "not an object: " << doc.dump();
  std::vector<std::string> problems;
  checkRules(doc, "$", problems);
  // An error document holds nothing beside error, and both its code and its message must be
  // strings.
  if (doc.contains("error")) {
    const auto& e = doc["error"];
    if (doc.size() != 1 || !e.is_object() || !e["code"].is_string() || !e["message"].is_string())
      problems.push_back("an error document is {\"error\": {\"code\", \"message\"}}");
  }
  // Required keys are looked for only at the top level of the document, not in nested objects.
  for (const auto& key : requiredKeys) {
    if (!doc.contains(key)) problems.push_back("missing " + key);
  }
  // On failure the message lists each problem on its own line, then the whole document
  // pretty-printed, so the failing value can be read in the test log.
  if (problems.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const auto& p : problems) failure << p << "\n";
  return failure << doc.dump(2);
}

// --- Fixture ------------------------------------------------------------------------------------

class CliTest : public ::testing::Test {
 protected:
  // Each test gets its own folder named after the process id and the test's name, so parallel
  // processes and different tests never share files; it is removed first in case an earlier run of
  // the same name left it behind.
  CliTest() {
    scratch_ = fs::temp_directory_path() /
               ("kv-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    // The program's --home folder sits inside the scratch folder, so everything the program writes
    // is removed with it.
    home_ = scratch_ / "home";
    // Nothing of the machine's own configuration reaches the program.
    env_ = {{"PATH", "/usr/bin:/bin"},
            {"HOME", (scratch_ / "user").string()},
            {"XDG_PICTURES_DIR", (scratch_ / "Pictures").string()},
            {"ASAN_OPTIONS", "detect_leaks=1"},
            {"LSAN_OPTIONS", "suppressions=" KV_LSAN_SUPPRESSIONS},
            {"KELVORA_SERVICE_URL", "https://127.0.0.1:9/mapi/"},
            {"KELVORA_WEB_URL", "https://127.0.0.1:9/"}};
  }
  // The service is stopped before the scratch folder, which also holds the service's files, is
  // removed.
  ~CliTest() override {
    if (service_) service_->stop();
    fs::remove_all(scratch_);
  }

  // Starts the service with its files under the scratch folder and points the program at it
  // through the environment, replacing the constructor's URLs; ASSERT_TRUE inside a void helper
  // returns only from this helper, so the calling test keeps running after a failure.
  void startService() {
    auto svc = kv::devservice::startTestService(scratch_ / "service");
    ASSERT_TRUE(svc) << svc.error().message;
    service_ = std::move(*svc);
    env_["KELVORA_SERVICE_URL"] = service_->serviceUrl();
    env_["KELVORA_WEB_URL"] = service_->baseUrl();
    env_["KELVORA_CA_FILE"] = service_->caFile().string();
  }

  // Runs `kelvora --home HOME args...` with `input` on standard input.
  Outcome kelvora(std::vector<std::string> args, const std::string& input = "") {
    // The binary path becomes argv[0], which execve also takes as the file to run, and --home goes
    // before the subcommand so it is parsed as a global option.
    args.insert(args.begin(), {KV_KELVORA_BINARY, "--home", home_.string()});
    return runProgram(args, input);
  }
  Outcome runProgram(const std::vector<std::string>& args, const std::string& input = "") {
    // Standard input, output and error go through files rather than pipes, so a child that writes
    // a lot cannot block on a full pipe while the parent waits; each run overwrites the files of
    // the run before.
    const fs::path in = scratch_ / "stdin", out = scratch_ / "stdout", err = scratch_ / "stderr";
    std::ofstream(in) << input;
    std::vector<std::string> envText;
    // The child's environment is exactly env_, with nothing inherited from the test process.
    for (const auto& [k, v] : env_) envText.push_back(k + "=" + v);
    const pid_t child = ::fork();
    // In the child: the three files replace descriptors 0, 1 and 2 before the program starts.
    if (child == 0) {
      const int i = ::open(in.c_str(), O_RDONLY),
                o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(i, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      // Both arrays point into args and envText, which the child has as its own copies after fork,
      // and both end with the null pointer execve needs; if execve fails the child exits with 127
      // at once, so it never goes on to run the rest of the test.
      std::vector<char*> argv, envp;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      for (const auto& a : envText) envp.push_back(const_cast<char*>(a.c_str()));
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome r;
    // A death by signal is reported as 128 plus the signal number, as shells do, e.g. a
    // segmentation fault (signal 11) gives 139, which never matches an expected 0, 1 or 2.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The files are read only after waitpid, so they hold all the child wrote.
    r.out = readAll(out);
    r.err = readAll(err);
    return r;
  }

  // A small equirectangular panorama JPEG (2:1).
  fs::path panoramaFile(const std::string& name = "pano.jpg") {
    // A 512 by 256 synthetic scene encoded at quality 85; the gallery test expects this 2:1 image
    // to be listed with a horizontal field of view of 360 degrees.
    auto jpeg = kv::capture::encodeJpegRgb(kv::capture::sim::makeSyntheticScene(512, 256, 7), 85);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(jpeg);
    const fs::path file = scratch_ / name;
    EXPECT_TRUE(kv::platform::writeFileAtomically(file, *jpeg));
    return file;
  }
  // Returns the new gallery id, or 0 when the document has no id, which callers check with
  // ASSERT_GT where it matters.
  std::int64_t importPanorama() {
    Outcome r = kelvora({"--json", "gallery", "import", panoramaFile().string()});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(validates(r.doc(), kLocalPanoramaKeys));
    return r.doc().value("id", std::int64_t{0});
  }
  // The password is given on standard input through --password-stdin rather than as an argument;
  // the document must report the signed-in user.
  void signUp() {
    Outcome r = kelvora({"--json", "register", "Ada", "ada@example.org", "--password-stdin"},
                    "correct horse\n");
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(validates(r.doc(), {"signedIn", "user"}));
  }

  // scratch_ holds every file of the test; home_ is the folder given as --home.
  fs::path scratch_, home_;
  // The child's whole environment; tests change entries around single runs and put them back
  // afterwards.
  std::map<std::string, std::string> env_;
  // Empty until startService; the destructor stops it if set.
  std::unique_ptr<kv::devservice::DevService> service_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// --- Usage, help, version, configuration --------------------------------------------------------

TEST_F(CliTest, UsageErrorsNameTheProblemAndExitTwo) {
  // Each case gives the arguments, the expected exit code and text that must appear on standard
  // error; the last case is a lookup failure, so it expects 1 rather than 2, yet is checked the
  // same way, --json form included.
  const struct {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> says;  // on standard error
  } cases[] = {
      {{"bogus"}, 2, {"unknown command 'kelvora bogus'", "gallery", "publish", "remote"}},
      {{"gallery", "bogus"}, 2, {"unknown command 'kelvora gallery bogus'", "show", "import"}},
      {{"gallery"}, 2, {"'kelvora gallery' needs a command", "list"}},
      {{"remote", "like", "0"}, 2, {"'0' is not a panorama number"}},
      {{"remote", "like", "jPy97aD5n3!"}, 2, {"names no panorama"}},
      {{"shoot", "--simulate", "--device", "Nokia"}, 2, {"unknown device 'Nokia'", "iPhone4,1"}},
      {{"shoot"}, 2, {"use --simulate"}},
      {{"stitch", ".", "-o", "out.png"}, 2, {"out.png", ".jpg"}},
      {{"settings", "set", "warpDrive", "on"}, 2, {"unknown setting", "automaticPublish"}},
      {{"settings", "set", "Upload to Kelvora", "maybe"}, 2, {"give on or off"}},
      {{"settings", "get", "nope"}, 2, {"unknown setting"}},
      {{"remote", "list", "--filter", "nearby"}, 2, {"needs --lat and --lng"}},
      {{"gallery", "show", "7"}, 1, {"no panorama 7 in the gallery"}},
  };
  for (const auto& c : cases) {
    std::string line;
    // The arguments joined by spaces label each case in the failure output.
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    Outcome r = kelvora(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    for (const auto& s : c.says) EXPECT_TRUE(has(r.err, s)) << r.err;
    // Neither this generic message nor the number below may reach the user; every failure must be
    // told in the program's own words.
    EXPECT_FALSE(has(r.err, "A subcommand is required"));
    EXPECT_FALSE(has(r.err, "1797693134862315708")) << "no parser internals";
    // With --json the same failure is an error document on standard output.
    std::vector<std::string> withJson = c.args;
    // --json goes first so it is taken as a global option; the exit code must match the plain run
    // and standard output must be a lone error document.
    withJson.insert(withJson.begin(), "--json");
    Outcome j = kelvora(withJson);
    EXPECT_EQ(j.code, c.code);
    EXPECT_TRUE(validates(j.doc(), {"error"}));
  }
}

// A recorded capture stitched at the photos' own scale: the same panorama (field of view, photos
// placed, proportions, metadata) at the height the photos give, not the default 1300.
TEST_F(CliTest, StitchAtFullResolution) {
  namespace sim = kv::capture::sim;
  // Its 648-pixel side is the upper bound checked below for the full-resolution height.
  sim::CameraModel model;
  model.sensorWidth = 648;
  model.sensorHeight = 484;
  sim::VirtualCamera camera(
      std::make_shared<const kv::capture::RgbImage>(sim::makeSyntheticScene(1024, 512, 7)),
      model);
  // Six photos spaced as in a circle of 14 span 360 * 6 / 14, about 154.3 degrees of yaw, too
  // little to close the circle, so the result must be open.
  sim::CaptureScript script;  // six photos of a 14-photo circle: an open panorama, quick
  script.photos = 6;
  script.spanDegrees = 360.0 * 6 / 14;
  auto capture = sim::makeSimulatedCapture(camera, script);
  ASSERT_TRUE(capture) << capture.error().message;
  const fs::path dir = scratch_ / "capture";
  // The capture is written to disk as a directory that the stitch command then reads like a
  // recorded one.
  ASSERT_TRUE(sim::writeSimulatedCapture(*capture, dir));

  Outcome normal = kelvora({"--json", "stitch", dir.string(), "-o", (scratch_ / "n.jpg").string()});
  ASSERT_EQ(normal.code, 0) << normal.err;
  Outcome full = kelvora({"--json", "stitch", dir.string(), "--full-resolution", "-o",
                          (scratch_ / "f.jpg").string()});
  ASSERT_EQ(full.code, 0) << full.err;
  const json n = normal.doc(), f = full.doc();
  ASSERT_TRUE(validates(f, {"output", "widthPixels", "heightPixels", "photosPlaced"}));
  // With neither height nor width given, the export takes the default of 1300 rows.
  EXPECT_EQ(n["heightPixels"], 1300);
  // One output pixel per photo pixel: the 648-pixel side, less the crop and the pitches' spread.
  const int height = f["heightPixels"].get<int>(), width = f["widthPixels"].get<int>();
  // The full-resolution height comes from the photos: above 400 rows and at most the 648-pixel
  // side of the sensor.
  EXPECT_GT(height, 400);
  EXPECT_LE(height, 648);
  // Both exports must keep the same proportions within 0.01, so full resolution changes only the
  // scale of the picture.
  EXPECT_NEAR(static_cast<double>(width) / height,
              n["widthPixels"].get<double>() / n["heightPixels"].get<double>(), 0.01);
  EXPECT_EQ(f["photosPlaced"], 6);
  EXPECT_EQ(f["closed"], false);
  // The field of view must match exactly: both runs place the photos the same way and differ only
  // in the export.
  EXPECT_EQ(f["horizontalFovDegrees"], n["horizontalFovDegrees"]);
  const std::string bytes = readAll(scratch_ / "f.jpg");
  const std::vector<std::uint8_t> jpeg(bytes.begin(), bytes.end());
  // The image is decoded to check that the sizes in the JSON document are the file's real ones.
  auto decoded = kv::capture::decodeJpegRgb(jpeg);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, width);
  EXPECT_EQ(decoded->height, height);
  // The metadata must carry the same field of view in its user comment and a cropped size equal to
  // the image's size.
  auto meta = kv::capture::readPanoramaMetadata(jpeg);
  ASSERT_TRUE(meta) << meta.error().message;
  EXPECT_EQ(meta->userComment,
            kv::capture::userCommentWithFovX(f["horizontalFovDegrees"].get<double>()));
  EXPECT_EQ(meta->croppedWidth, width);
  EXPECT_EQ(meta->croppedHeight, height);

  // Full resolution together with an explicit height is a usage error, exit 2, and the message
  // names --height.
  Outcome both = kelvora({"stitch", dir.string(), "--full-resolution", "--height", "800"});
  EXPECT_EQ(both.code, 2);
  EXPECT_TRUE(has(both.err, "--height")) << both.err;
}

TEST_F(CliTest, VersionHelpAndTheGeneratedDocumentation) {
  Outcome version = kelvora({"--version"});
  EXPECT_EQ(version.code, 0);
  // The version line begins with the program's name and a three-part version number.
  EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(^kelvora \d+\.\d+\.\d+)")))
      << version.out;

  // Each form of help must exit 0, print on standard output and show none of the listed parser
  // labels, range markers or constraint wording.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"help"}, {"help", "gallery"}, {"shoot", "--help"},
        {"remote", "list", "--help"}}) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Outcome help = kelvora(args);
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_FALSE(help.out.empty());
    for (const char* internal : {"INT:", "FLOAT:", "TEXT:", " in [", "ZUVIdar", "REQUIRED",
                                 "Needs:", "Excludes:"}) {
      EXPECT_FALSE(has(help.out, internal)) << internal << " in\n" << help.out;
    }
  }
  // The top-level help lists every task group; these texts are the kGroup constants of Cli.h.
  Outcome help = kelvora({"--help"});
  for (const char* group : {"Shoot and stitch", "The local gallery", "Publishing", "Account",
                            "Published panoramas", "Application"}) {
    EXPECT_TRUE(has(help.out, group)) << group;
  }

  // Built with the program by the test command.
  const std::string man = readAll(KV_MAN_PAGE);
  // The manual page must have its title header and list the commands.
  EXPECT_TRUE(has(man, ".TH KELVORA")) << "manual page missing or empty";
  EXPECT_TRUE(has(man, "gallery")) << "the manual lists the commands";
  const std::string completion = readAll(KV_COMPLETION);
  // The completion script registers a bash completion function and has a word list for the gallery
  // subcommand.
  EXPECT_TRUE(has(completion, "complete -F _kelvora kelvora"));
  EXPECT_TRUE(has(completion, "\"gallery\") words=\""));
  // The script completes in bash itself.
  Outcome bash = runProgram({"/bin/bash", "-c",
                         "source '" + std::string(KV_COMPLETION) +
                             "'; COMP_WORDS=(kelvora gallery ex); COMP_CWORD=2; _kelvora; "
                             "echo \"${COMPREPLY[@]}\""});
  // Completing "ex" as the second word after gallery must offer exactly export, so the test
  // requires it to be the only gallery subcommand starting with those letters.
  EXPECT_EQ(bash.out, "export\n") << bash.err;
}

TEST_F(CliTest, BadConfigurationNamesTheSettingAndTheCause) {
  fs::create_directories(home_ / "config");
  // Each case writes its own config.json and environment changes for a single run, then puts the
  // environment back.
  const struct {
    const char* configJson;
    std::map<std::string, std::string> env;
    const char* says;
  } cases[] = {
      {R"({"serviceBaseUrl": 5})", {}, "serviceBaseUrl must be a text"},
      {R"({"serviceBaseUrl": "localhost"})", {{"KELVORA_SERVICE_URL", ""}}, "serviceBaseUrl in"},
      {"{}", {{"KELVORA_CA_FILE", "/nonexistent/ca.pem"}}, "KELVORA_CA_FILE: "},
      {"[1, 2]", {}, "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configJson);
    std::ofstream(home_ / "config" / "config.json") << c.configJson;
    auto saved = env_;
    for (const auto& [k, v] : c.env) {
      // An empty value in a case removes the variable instead of setting it, so the second case
      // runs without KELVORA_SERVICE_URL and the file's invalid serviceBaseUrl is the one used.
      if (v.empty()) env_.erase(k); else env_[k] = v;
    }
    Outcome r = kelvora({"gallery", "list"});
    env_ = saved;
    // A bad configuration fails with exit 1 and a message naming the setting, not with the generic
    // message about preparing folders.
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    EXPECT_FALSE(has(r.err, "cannot prepare the application's folders")) << r.err;
  }
}

// --- The local gallery ---------------------------------------------------------------------------

TEST_F(CliTest, GalleryImportShowExportDelete) {
  // An empty gallery still answers with a valid list document: no items and a total of 0.
  Outcome empty = kelvora({"--json", "gallery", "list"});
  ASSERT_EQ(empty.code, 0) << empty.err;
  EXPECT_TRUE(validates(empty.doc(), {"items", "total"}));
  EXPECT_EQ(empty.doc()["total"], 0);

  const std::int64_t id = importPanorama();
  ASSERT_GT(id, 0);
  Outcome list = kelvora({"--json", "gallery", "list"});
  ASSERT_TRUE(validates(list.doc(), {"items", "total"}));
  ASSERT_EQ(list.doc()["items"].size(), 1u);
  const json row = list.doc()["items"][0];
  EXPECT_TRUE(validates(row, kLocalPanoramaKeys));
  EXPECT_EQ(row["stateName"], "local");
  // The imported 2:1 file is listed as a full circle of 360 degrees.
  EXPECT_EQ(row["horizontalFovDegrees"], 360.0);
  ASSERT_TRUE(row["file"].is_string());
  const fs::path file = row["file"].get<std::string>();
  EXPECT_TRUE(fs::exists(file));

  // The plain show prints labelled fields; the --json form after it must pass the same schema as a
  // list row.
  Outcome show = kelvora({"gallery", "show", std::to_string(id)});
  EXPECT_EQ(show.code, 0) << show.err;
  for (const char* field : {"Title", "State", "local", "Field of view", "File", "Page"}) {
    EXPECT_TRUE(has(show.out, field)) << show.out;
  }
  Outcome shown = kelvora({"--json", "gallery", "show", std::to_string(id)});
  EXPECT_TRUE(validates(shown.doc(), kLocalPanoramaKeys));

  const fs::path exported = scratch_ / "out" / "copy.jpg";
  fs::create_directories(exported.parent_path());
  Outcome exp =
      kelvora({"--json", "gallery", "export", std::to_string(id), "-o", exported.string()});
  EXPECT_EQ(exp.code, 0) << exp.err;
  EXPECT_TRUE(validates(exp.doc(), {"id", "output", "sizeBytes"}));
  // The exported copy must be byte for byte the gallery's own file.
  EXPECT_EQ(readAll(exported), readAll(file));
  // A second export to the same path is refused with exit 1, and the message points at --force.
  Outcome again = kelvora({"gallery", "export", std::to_string(id), "-o", exported.string()});
  EXPECT_EQ(again.code, 1) << "never replaces a file without --force";
  EXPECT_TRUE(has(again.err, "--force"));
  // A destination in a folder that does not exist fails with exit 1; the message must name the
  // user's file, not the temporary file the atomic write uses.
  Outcome nowhere = kelvora({"gallery", "export", std::to_string(id), "-o",
                         (scratch_ / "missing-dir" / "x.jpg").string()});
  EXPECT_EQ(nowhere.code, 1);
  EXPECT_FALSE(has(nowhere.err, ".tmp")) << "no work file names: " << nowhere.err;

  // The scratch stdin file, left empty by the last run, serves as a file that is not a JPEG.
  Outcome notAPanorama = kelvora({"gallery", "import", (scratch_ / "stdin").string()});
  EXPECT_EQ(notAPanorama.code, 1);
  EXPECT_TRUE(has(notAPanorama.err, "not a JPEG")) << notAPanorama.err;

  // The local viewer draws it offscreen, and says plainly that a window needs a display. Leak
  // checking is off for the one process that loads the GL driver, as in the viewer's own tests:
  // LeakSanitizer's thread tracer has been seen to crash at exit beside the driver's worker
  // threads, failing a run that drew its picture.
  const fs::path png = scratch_ / "out" / "view.png";
  // Leak detection is turned off only for the render run and back on right after, so every later
  // run is checked again.
  env_["ASAN_OPTIONS"] = "detect_leaks=0";
  Outcome view = kelvora(
      {"--json", "view", "render", std::to_string(id), "-o", png.string(), "--size", "64x32"});
  env_["ASAN_OPTIONS"] = "detect_leaks=1";
  EXPECT_EQ(view.code, 0) << view.err;
  EXPECT_TRUE(validates(view.doc(), {"output", "widthPixels", "heightPixels"}));
  EXPECT_GT(fs::file_size(png), 0u);
  // The child's environment has no DISPLAY, so opening a window must fail with exit 1 and say so.
  Outcome window = kelvora({"view", "open", std::to_string(id)});
  EXPECT_EQ(window.code, 1);
  EXPECT_TRUE(has(window.err, "no display")) << window.err;

  // A local-only panorama goes at once, with its file, without a sync.
  Outcome del = kelvora({"--json", "delete", std::to_string(id)});
  EXPECT_EQ(del.code, 0) << del.err;
  EXPECT_TRUE(validates(del.doc(), {"id", "deleted"}));
  EXPECT_FALSE(fs::exists(file)) << "the image file goes with the record";
  // After the delete the gallery is empty again.
  Outcome after = kelvora({"--json", "gallery", "list"});
  EXPECT_EQ(after.doc()["total"], 0);
}

TEST_F(CliTest, SettingsByKeyOrScreenNameAndTheNewPanoramaGlue) {
  // Every setting must come as a list item with its key, its title and its value.
  Outcome all = kelvora({"--json", "settings"});
  ASSERT_EQ(all.code, 0) << all.err;
  const json settings = all.doc();
  ASSERT_TRUE(validates(settings, {"items", "total"}));
  for (const auto& s : settings["items"]) EXPECT_TRUE(validates(s, {"key", "title", "value"}));

  // Settings are named here by their screen title and by a hyphenated name, with "on" and "yes" as
  // values; the gets below name them by key and by a lowercase title.
  const struct { std::vector<std::string> args; } sets[] = {
      {{"settings", "set", "Upload to Kelvora", "on"}},
      {{"settings", "set", "automatic-storage", "yes"}},
  };
  for (const auto& s : sets) {
    Outcome r = kelvora(s.args);
    EXPECT_EQ(r.code, 0) << r.err;
  }
  Outcome get = kelvora({"settings", "get", "automaticPublish"});
  // The plain get prints only the value and a newline.
  EXPECT_EQ(get.out, "on\n");
  Outcome getJson = kelvora({"--json", "settings", "get", "save to camera roll"});
  EXPECT_TRUE(validates(getJson.doc(), {"key", "value", "allowedValues"}));
  EXPECT_EQ(getJson.doc()["value"], true);

  // automaticPublish: the next panorama is queued at once.
  const std::int64_t id = importPanorama();
  Outcome shown = kelvora({"--json", "gallery", "show", std::to_string(id)});
  // With automaticPublish on, the new import is queued at once: state -2 with stateName "queued".
  EXPECT_EQ(shown.doc()["state"], -2);
  EXPECT_EQ(shown.doc()["stateName"], "queued");

  // A shot panorama: queued too, and a copy in the pictures folder.
  Outcome shot = kelvora({"--json", "shoot", "--simulate", "--max-fov", "40"});
  ASSERT_EQ(shot.code, 0) << shot.err;
  EXPECT_TRUE(validates(shot.doc(), {"id", "stateName", "picturesCopy", "horizontalFovDegrees"}));
  EXPECT_EQ(shot.doc()["stateName"], "queued");
  ASSERT_TRUE(shot.doc()["picturesCopy"].is_string());
  const fs::path copy = shot.doc()["picturesCopy"].get<std::string>();
  // With --home, the pictures folder is taken under the home rather than from XDG_PICTURES_DIR,
  // which the constructor points elsewhere.
  EXPECT_EQ(copy.parent_path(), home_ / "Pictures" / "Kelvora") << "with --home, under it";
  EXPECT_TRUE(fs::exists(copy));
}

// --- With the service --------------------------------------------------------------------------

TEST_F(CliTest, AccountPublishingAndRemotePanoramas) {
  startService();
  signUp();
  Outcome who = kelvora({"--json", "whoami"});
  EXPECT_EQ(who.code, 0) << who.err;
  EXPECT_TRUE(validates(who.doc(), {"signedIn", "user"}));
  EXPECT_EQ(who.doc()["user"]["username"], "Ada");

  // Before anything is published, the plain list prints a single line instead of an empty table.
  Outcome none = kelvora({"remote", "list", "--filter", "recent"});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.out, "No panoramas.\n");

  const std::int64_t id = importPanorama();
  // --wait holds the command until the upload has been processed, for up to 240 seconds, so the
  // document ends in a published or ready state with a handle and a page address.
  Outcome published = kelvora({"--json", "publish", std::to_string(id), "--title", "Harbour",
                           "--description", "At dusk", "--tag", "sea", "--tag", "boats",
                           "--wait", "--timeout", "240"});
  ASSERT_EQ(published.code, 0) << published.err;
  const json local = published.doc();
  EXPECT_TRUE(validates(local, kLocalPanoramaKeys));
  EXPECT_TRUE(local["stateName"] == "published" || local["stateName"] == "ready") << local.dump();
  EXPECT_EQ(local["title"], "Harbour");
  ASSERT_TRUE(local["pageUrl"].is_string());
  ASSERT_TRUE(local["handle"].is_string());
  // The page address is built from the handle under /image/.
  EXPECT_TRUE(
      has(local["pageUrl"].get<std::string>(), "/image/" + local["handle"].get<std::string>()));

  Outcome listed = kelvora({"--json", "remote", "list", "--filter", "recent"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  ASSERT_TRUE(validates(listed.doc(), {"items", "total"}));
  ASSERT_EQ(listed.doc()["items"].size(), 1u);
  const json remote = listed.doc()["items"][0];
  EXPECT_TRUE(validates(remote, kRemotePanoramaKeys));
  // A panorama without a position has a null place and a null distance rather than placeholder
  // text or 0.
  EXPECT_EQ(remote["place"], nullptr) << "no place is no place, not \"Unknown\"";
  EXPECT_EQ(remote["distanceMeters"], nullptr);
  EXPECT_EQ(remote["pageUrl"], local["pageUrl"]);
  EXPECT_EQ(remote["author"]["username"], "Ada");

  Outcome text = kelvora({"remote", "list", "--filter", "recent"});
  // The plain list shows the range of items shown and the total.
  EXPECT_TRUE(has(text.out, "1-1 of 1")) << text.out;
  Outcome past = kelvora({"remote", "list", "--filter", "recent", "--offset", "10"});
  // An offset past the last item is reported as such rather than as an empty list.
  EXPECT_TRUE(has(past.out, "No panoramas after 10")) << past.out;
  Outcome nearby = kelvora({"remote", "list", "--filter", "nearby", "--lat", "46", "--lng", "14"});
  // The panorama has no position, so no distance in kilometres may be printed for it.
  EXPECT_FALSE(has(nearby.out, " km")) << "no distance from 0, 0: " << nearby.out;

  // The panorama named by its number, its handle or its page address.
  const std::string handle = local["handle"], page = local["pageUrl"];
  // The same panorama is named three ways; each name must resolve to it, and each run must leave
  // isFavorite true, so liking a panorama already liked does not undo it.
  const std::string number = std::to_string(remote["panoramaId"].get<std::int64_t>());
  for (const std::string& name : {handle, page, number}) {
    SCOPED_TRACE(name);
    Outcome like = kelvora({"--json", "remote", "like", name});
    EXPECT_EQ(like.code, 0) << like.err;
    EXPECT_TRUE(validates(like.doc(), {"panoramaId", "isFavorite"}));
    EXPECT_EQ(like.doc()["isFavorite"], true);
  }
  // A handle that matches no panorama is a failed lookup, exit 1, unlike the malformed name of the
  // usage cases, which exits 2.
  Outcome unknownHandle = kelvora({"remote", "like", "zzzzzzzzzz"});
  EXPECT_EQ(unknownHandle.code, 1);
  EXPECT_TRUE(has(unknownHandle.err, "no published panorama has the handle")) << unknownHandle.err;
  Outcome fans = kelvora({"remote", "favorite-users", handle});
  // One user in the favourites is counted in the singular.
  EXPECT_TRUE(has(fans.out, "1 user has panorama")) << fans.out;
  Outcome fansJson = kelvora({"--json", "remote", "favorite-users", number});
  EXPECT_TRUE(validates(fansJson.doc(), {"items", "total"}));

  // Deleting it removes it from the service too.
  Outcome del = kelvora({"delete", std::to_string(id)});
  EXPECT_EQ(del.code, 0) << del.err;
  // The deletion reaches the service only through the sync, which runs until nothing is left to
  // do; only then is the remote list empty.
  Outcome sync = kelvora({"--json", "sync", "--until-idle", "--timeout", "120"});
  EXPECT_EQ(sync.code, 0) << sync.err;
  EXPECT_TRUE(validates(sync.doc(), {"items", "total"}));
  Outcome gone = kelvora({"--json", "remote", "list", "--filter", "recent"});
  EXPECT_EQ(gone.doc()["total"], 0) << gone.out;

  // After signing out, the gallery says why it looks empty.
  const std::int64_t kept = importPanorama();
  ASSERT_GT(kept, 0);
  Outcome out = kelvora({"logout"});
  EXPECT_EQ(out.code, 0) << out.err;
  EXPECT_TRUE(has(out.out, "hidden from the gallery until you sign in again")) << out.out;
  Outcome hidden = kelvora({"gallery", "list"});
  // After logout the gallery's panoramas are hidden, and the list says why.
  EXPECT_TRUE(has(hidden.out, "hidden until they sign in again")) << hidden.out;
}

TEST_F(CliTest, SyncSaysTheServiceCannotBeReached) {
  startService();
  signUp();
  const std::int64_t id = importPanorama();
  // Publishing without --wait only queues the upload, so the sync after the service stops still
  // has work to send.
  ASSERT_EQ(kelvora({"publish", std::to_string(id)}).code, 0);
  service_->stop();
  service_.reset();
  // The short timeout ends the sync quickly once the service cannot be reached; the failure is
  // exit 1 with a plain message.
  Outcome sync = kelvora({"sync", "--until-idle", "--timeout", "4"});
  EXPECT_EQ(sync.code, 1);
  EXPECT_TRUE(has(sync.err, "cannot be reached")) << sync.err;
  Outcome json = kelvora({"--json", "sync", "--until-idle", "--timeout", "4"});
  EXPECT_TRUE(validates(json.doc(), {"error"}));
  // With --json the same failure carries the code serviceUnreachable.
  EXPECT_EQ(json.doc()["error"]["code"], "serviceUnreachable");

  // -vv shows what happened without source files (each line was once printed twice, the second
  // time with its file); -vvv adds them.
  Outcome verbose = kelvora({"-vv", "sync", "--until-idle", "--timeout", "4"});
  // -vv shows the HTTP log lines, without source locations.
  EXPECT_TRUE(has(verbose.err, "V http ")) << verbose.err;
  EXPECT_FALSE(has(verbose.err, ".cpp:") || has(verbose.err, ".h:")) << verbose.err;
  EXPECT_TRUE(has(kelvora({"-vvv", "sync", "--until-idle", "--timeout", "4"}).err, ".cpp:"));
}

// --- Explore, share, check in -------------------------------------------------------------------

TEST_F(CliTest, ExploreShareAndCheckIn) {
  startService();
  kv::sharing::testing::SmtpSink sink;
  const std::string web = env_["KELVORA_WEB_URL"];
  // Mail goes to the local SMTP sink through the --smtp option.
  const std::string mail = "--smtp=" + sink.url();
  // Each case gives its name, arguments, exit code, the text expected in the document (or in the
  // error's message) and the keys a successful document must have.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string says;                   // in the document (or the error's message)
    std::vector<std::string> keys = {};  // the document has them
  } beforeSignIn[] = {
      {"the map of a box", {"explore", "--bbox", "45.9,14.3,46.2,14.7"}, 0, "Old town square",
       {"region", "zoomLevel", "items", "total", "pins"}},
      {"a box that is not one", {"explore", "--bbox", "46,14"}, 2, "--bbox"},
      {"a box upside down", {"explore", "--bbox", "46.2,14.3,45.9,14.7"}, 2, "S < N"},
      {"a place by name", {"explore", "search", "ljubljana"}, 0, "Ljubljana", {"items", "total"}},
      {"no such place", {"explore", "search", "qqzzxxq"}, 1, "No results found."},
      {"a blank place", {"explore", "search", " "}, 2, "name a place"},
      {"e-mail without a sender", {"share", "--handle", "Ab12cd", "--via", "email", "--to",
        "bob@example.org", mail}, 1, "no sender"},
      {"check-in with no position known", {"checkin", "1"}, 1, "no configured position"},
  };
  // Adds --json to every case; on success the keys must be present and the text may appear
  // anywhere in the document, while on failure it must appear in the error's message.
  const auto run = [&](const auto& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    Outcome r = kelvora(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const json doc = r.doc();
    EXPECT_TRUE(validates(doc, c.code == 0 ? c.keys : std::vector<std::string>{"error"}));
    EXPECT_TRUE(has(c.code == 0 ? doc.dump() : doc["error"].value("message", ""), c.says))
        << doc.dump();
    return doc;
  };
  for (const auto& c : beforeSignIn) run(c);

  // The cases below need a signed-in user; the first e-mail case above failed only for want of a
  // sender.
  signUp();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string says;
    std::vector<std::string> keys = {};
  } signedIn[] = {
      {"by e-mail through SMTP", {"share", "--handle", "Ab12cd", "--via", "email", "--to",
        "bob@example.org", mail}, 0, "Ada", {"via", "url", "subject"}},
      {"by e-mail to no address", {"share", "--handle", "Ab12cd", "--via", "email", "--to",
        "-oops", mail}, 2, "not an e-mail address"},
      {"by e-mail without a way to send it", {"share", "--handle", "Ab12cd", "--via", "email",
        "--to", "bob@example.org"}, 1, "Email required"},
      {"on Facebook", {"share", "--handle", "Ab12cd", "--via", "facebook", "--message", "Look"},
       0, web + "image/Ab12cd", {"via", "url", "parameters"}},
      {"on Twitter", {"share", "--handle", "Ab12cd", "--via", "twitter"}, 0,
       web + "image/Ab12cd", {"via", "url", "text", "statusId"}},
      {"a panorama not in the gallery", {"share", "999", "--via", "twitter"}, 1, "no panorama 999"},
      {"no panorama named", {"share", "--via", "twitter"}, 2, "name a panorama"},
      {"a check-in at a mission's venue", {"checkin", "1", "--lat", "46.0511", "--lng", "14.5051"},
       0, "FS-4b0587", {"missionId", "venueId", "checkin"}},
      {"half a position", {"checkin", "1", "--lat", "46.0511"}, 2, "go together"},
      {"a mission far away", {"checkin", "1", "--lat", "-33.9", "--lng", "151.2"}, 1,
       "no mission 1 near this position"},
  };
  for (const auto& c : signedIn) run(c);

  // What reached the sink and the emulated platforms.
  ASSERT_TRUE(sink.waitForMessages(1));
  EXPECT_EQ(sink.messages()[0].from, "ada@example.org");
  EXPECT_TRUE(has(sink.messages()[0].data, "multipart/alternative"));
  EXPECT_EQ(sink.messages()[0].to, std::vector<std::string>{"bob@example.org"});
  // The service records each post to a social platform; ordered by id, they come in the order the
  // commands ran.
  auto posted = service_->database().query(
      "SELECT platform, payload FROM social_posts ORDER BY id", {});
  ASSERT_TRUE(posted);
  std::vector<std::string> platforms;
  for (const auto& p : *posted) {
    platforms.push_back(p["platform"].get<std::string>());
    // Every post except the check-in must link to the shared panorama's page.
    if (platforms.back() != "foursquare") {
      EXPECT_TRUE(has(p["payload"].get<std::string>(), "image/Ab12cd")) << p.dump();
    }
  }
  // The two shares, then the check-in; the failed cases and the e-mail share add nothing here.
  EXPECT_EQ(platforms, (std::vector<std::string>{"facebook", "twitter", "foursquare"}));

  // The position the application uses: the configured one.
  fs::create_directories(home_ / "config");
  // A position in config.json is used when neither --lat nor --lng is given, so check-in 2 now
  // succeeds where the earlier case without a position failed.
  std::ofstream(home_ / "config" / "config.json")
      << R"({"latitude": 46.0493, "longitude": 14.5089})";
  Outcome castle = kelvora({"--json", "checkin", "2"});
  EXPECT_EQ(castle.code, 0) << castle.out << castle.err;
  EXPECT_EQ(castle.doc()["venueId"], "FS-4b0588") << castle.out;
}

}  // namespace
