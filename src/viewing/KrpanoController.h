// KrpanoController: prepares what the application's web view needs to show one published panorama
// with our viewer page: a private directory "Krpano" under the Library directory with the viewer's
// files (copied from resources/viewer/, listed in its "krpano.plist"; files already there are
// kept), the viewer document "krpano.xml" written for this panorama (atomically, UTF-8), and the
// file address of the page "krpano.html" in that directory.
//
//   KrpanoController controller(*panorama, defaults.isGyroEnabled(), options);
//   webView.load(controller.url());
//
// Failures to create the directory, copy a file or write the document are logged and otherwise
// ignored (the page is loaded regardless and shows what it can); status() reports the last one.
// Lives on the main thread; owned by the screen that shows the panorama, usually only for the load
// request (the files stay).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Result.h"
#include "service/api/PanoramaCache.h"
#include "viewing/ViewerDocument.h"

namespace kv::viewing {

// The viewer's files: resources/viewer/ of the installation (KELVORA_RESOURCES, or found next to
// the executable's build tree) and three.js from Debian's libjs-three.
struct ViewerResources {
  std::filesystem::path directory;    // holds krpano.html, krpano.plist and the page's modules
  std::filesystem::path threeModule;  // three.module.js

  static ViewerResources locate();
};

// The document's fields of a published panorama record.
ViewerPanorama viewerPanoramaFrom(const service::PanoramaCache& panorama);

class KrpanoController {
 public:
  struct Options {
    std::filesystem::path libraryDirectory;
    ViewerResources resources = ViewerResources::locate();
    platform::Clock* clock = nullptr;  // system clock when null
  };

  // `initWithPanorama:applicationDefaults:`: copies the files and writes the document.
  KrpanoController(const ViewerPanorama& panorama, bool isGyroEnabled, Options options);

  // Entries of krpano.plist: each a file name and its extension.
  struct ResourceEntry {
    std::string filename;
    std::string type;
  };
  Result<std::vector<ResourceEntry>> resources() const;
  // "Krpano" under the Library directory, created (with parents) when absent.
  std::filesystem::path internalLibraryDirectory() const;
  // file:// address of krpano.html in that directory.
  std::string url() const;
  // The document for this panorama.
  std::string xmlString() const;
  const Status& status() const { return status_; }

 private:
  void initializeCore();
  void initializeConfiguration();

  ViewerPanorama panorama_;
  bool isGyroEnabled_;
  Options options_;
  platform::Clock& clock_;
  Status status_;
};

}  // namespace kv::viewing
