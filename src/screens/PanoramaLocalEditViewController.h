// PanoramaLocalEditViewController: the title, description, tags (and, for a new panorama, the
// upload choice) of one panorama, edited in the screen's own store context so that Cancel loses
// nothing elsewhere; the delegate saves that context on Save and merges it into the gallery's.
// Edit types: 0 a new panorama (with the "Upload to Kelvora" switch), 1 an existing one (Save
// also queues the update to the service when signed in), 2 a mission's panorama: with a
// mission, the bar's Submit sends the panorama to it under a "Submitting" overlay that follows the
// upload, records the mission in the screen's context (the delegate saves it) and shows the
// score. While the keyboard is up the table gets room below for it.
//
// TagEditViewController: one tag's text (adding a tag, or renaming or deleting one).
// Live on the main thread; owned by their navigation controllers.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/Collaborators.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Timer.h"
#include "screens/RemoteMission.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::store {
class Context;
class Mission;
class Panorama;
class Tag;
}  // namespace kv::store
namespace kv::ui {
class ProgressHUD;
}

namespace kv::screens {

class PanoramaLocalEditViewController;
class TagEditViewController;

class PanoramaEditDelegate {
 public:
  virtual ~PanoramaEditDelegate() = default;
  virtual void panoramaLocalEditViewControllerDidFinish(PanoramaLocalEditViewController& /*edit*/,
                                                        bool /*save*/, bool /*dismiss*/) {}
};

class TagEditDelegate {
 public:
  virtual ~TagEditDelegate() = default;
  // 1 done with a text; 2 delete the tag.
  virtual void tagEditViewControllerDidFinish(TagEditViewController& /*tags*/, int /*result*/) {}
};

class PanoramaLocalEditViewController : public ui::ViewController,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate,
                                        public ui::TextFieldDelegate,
                                        public TagEditDelegate,
                                        public ScoreScreenDelegate {
 public:
  // `context` is the screen's own; `panorama` lives in it. `mission`: the mission the panorama
  // is submitted to (Submit instead of Save), or none.
  PanoramaLocalEditViewController(const app::Collaborators& c, int editType,
                                  std::unique_ptr<store::Context> context,
                                  store::Panorama* panorama,
                                  std::shared_ptr<RemoteMission> mission = nullptr);
  ~PanoramaLocalEditViewController() override;

  void setDelegate(WeakPtr<PanoramaEditDelegate> d) { delegate_ = std::move(d); }
  int editType() const { return editType_; }
  store::Context& context() { return *context_; }
  store::Panorama* panorama() const { return panorama_; }
  bool automaticPublish() const { return automaticPublish_; }

  void save();
  void cancel();
  // Sends the panorama to the mission (only with a mission).
  void submit();
  void scoreViewControllerDidFinish() override;
  // The local record of a submitted mission: the one with `missionId` in this screen's context,
  // else a new one; it takes the mission's title and this panorama.
  store::Mission* newMissionWithOriginalMission(const RemoteMission& mission,
                                                std::int64_t missionId);
  ui::ProgressHUD* progressHUD() const { return hud_; }
  // The tag record for a text: an existing one of this panorama with that title (any case), else
  // a new one.
  store::Tag* tagWithTitle(const std::string& title);

  // Table
  int numberOfSections(ui::TableView&) override;
  int numberOfRowsInSection(ui::TableView&, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  std::string titleForHeaderInSection(ui::TableView&, int section) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void didTapHeaderInSection(ui::TableView&, int) override { ui::TextField::endEditing(); }
  void textFieldDidEndEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;
  void tagEditViewControllerDidFinish(TagEditViewController& tags, int result) override;

 public:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  enum class Section { kSwitch, kInfo, kTags };
  void keyboardChanged(bool shown, double height);
  // The field being typed into, scrolled above the keyboard.
  void scrollFocusedFieldIntoView();
  void submissionSucceeded(const MissionSubmissionResult& result);
  void submissionFailed(const service::ServiceError& error);
  void panoramaChanged(const platform::Note& note);
  Section sectionAt(int section) const;
  std::vector<store::Tag*> sortedTags() const;

  app::Collaborators collaborators_;
  int editType_;
  std::unique_ptr<store::Context> context_;
  store::Panorama* panorama_;
  std::shared_ptr<RemoteMission> mission_;
  bool automaticPublish_ = false;
  std::optional<std::string> originalTitle_, originalDesc_;
  std::set<std::string> originalTags_;
  ui::TableView* tableView_ = nullptr;
  ui::ProgressHUD* hud_ = nullptr;  // owned by the navigation controller's view
  platform::Subscription keyboardObservation_;
  platform::RepeatingTimer insetAnimation_{platform::RunLoop::main()};  // the keyboard's room
  platform::Subscription submissionObservation_;
  WeakPtr<PanoramaEditDelegate> delegate_;
  WeakFactory<PanoramaLocalEditViewController> weak_{this};  // keep last
};

class TagEditViewController : public ui::ViewController,
                              public ui::TableViewDataSource,
                              public ui::TextFieldDelegate {
 public:
  // insertType 0: a new tag; 1: an existing tag (which may be deleted).
  TagEditViewController(int insertType, std::optional<std::string> tagString,
                        store::Tag* tag = nullptr);
  ~TagEditViewController() override;

  void setDelegate(WeakPtr<TagEditDelegate> d) { delegate_ = std::move(d); }
  int insertType() const { return insertType_; }
  const std::optional<std::string>& tagString() const { return tagString_; }
  store::Tag* tag() const { return tag_; }

  void done();
  void deleteTag();

  int numberOfRowsInSection(ui::TableView&, int) override { return 1; }
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void textFieldDidEndEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;

 public:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewDidAppear(bool animated) override;

 private:
  int insertType_;
  std::optional<std::string> tagString_;
  store::Tag* tag_;
  ui::TableView* tableView_ = nullptr;
  WeakPtr<TagEditDelegate> delegate_;
  WeakFactory<TagEditViewController> weak_{this};  // keep last
};

}  // namespace kv::screens
