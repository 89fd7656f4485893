// PanoramaLocalDetailViewController: one of the user's own panoramas full screen, under a
// navigation bar (Done, the title, or the upload's progress bar while it uploads) and a toolbar
// with publish or unpublish, share and delete for the panorama's publishing state. A tap on the
// panorama fades the bars out and in. Until the interactive viewer draws into its GL view, the
// panorama is shown as a still image. Opened for a mission (pushed onto the mission screens'
// stack, not full screen) it has Cancel and Next instead, and no toolbar: Next opens the edit
// screen in mission mode, whose Submit sends the panorama to the mission.
//
// PanoramaLocalInfoViewController: a table of the panorama's details (thumbnail, title,
// description, date, author, place, tags) with an Edit button and its actions (a row each on a
// phone, a sheet from the bar's action button on a tablet).
//
// Both carry out actions through the gallery's choice sheets and save what the edit screen
// changed: the edit screen's own store context saves, and its save is merged into the panorama's
// context. Live on the main thread; owned by their navigation controllers.
#pragma once

#include <memory>

#include "platform/NotificationCenter.h"
#include "screens/CredentialsViewController.h"
#include "screens/PanoramaActions.h"
#include "screens/PanoramaLocalEditViewController.h"
#include "screens/RemoteMission.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"
#include "ui/ViewController.h"

namespace kv::screens {

class PanoramaLocalDetailViewController;
class PanoramaLocalInfoViewController;

class PanoramaDetailDelegate {
 public:
  virtual ~PanoramaDetailDelegate() = default;
  // 0 closed by the user; 2 a mission submission finished; 3 the panorama was deleted.
  virtual void panoramaDetailControllerDidFinishWithActionType(
      PanoramaLocalDetailViewController& /*detail*/, int /*type*/) {}
};

class PanoramaInfoDelegate {
 public:
  virtual ~PanoramaInfoDelegate() = default;
  // 2: the panorama was deleted.
  virtual void panoramaInfoControllerDidFinishWithActionType(
      PanoramaLocalInfoViewController& /*info*/, int /*type*/) {}
  virtual void presentCredentialsModally() {}
};

class PanoramaLocalDetailViewController : public ui::ViewController,
                                          public PanoramaActions,
                                          public CredentialsViewControllerDelegate,
                                          public PanoramaEditDelegate {
 public:
  // `mission`: the mission the panorama is being submitted to (none from the galleries).
  PanoramaLocalDetailViewController(const app::Collaborators& c, store::Panorama* panorama,
                                    std::shared_ptr<RemoteMission> mission = nullptr);
  ~PanoramaLocalDetailViewController() override;

  store::Panorama* panorama() const { return panorama_; }
  const std::shared_ptr<RemoteMission>& mission() const { return mission_; }
  void setDelegate(WeakPtr<PanoramaDetailDelegate> d) { delegate_ = std::move(d); }
  void setShareWhenFinished(bool s) { shareWhenFinished_ = s; }
  bool isFullScreen() const;

  void done();
  void cancel() { done(); }
  // Mission flow: the edit screen in mission mode, on a store context of its own.
  void next();
  void performAction(int tag) { displayAction(tag); }
  void toggleBarVisibility();
  void configureToolbar();
  void hideCredentialsViewControllerAutomatically(bool success) override;
  void panoramaLocalEditViewControllerDidFinish(PanoramaLocalEditViewController& edit, bool save,
                                                bool dismiss) override;

 public:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  store::Panorama* actionPanorama() override { return panorama_; }
  void presentCredentialsModally() override;
  std::string sheetEventName() const override {
    return "PANORAMA-LOCAL-DETAIL-TOOLBAR-BUTTON-SELECTTED";
  }
  std::string actionOrigin() const override { return "Panorama local detail"; }
  void panoramaWasDeleted() override;
  WeakPtr<ui::AlertViewDelegate> weakActions() override { return weak_.get(); }

 private:
  void configureNavigationBar();
  void panoramaChanged(const platform::Note& note);

  store::Panorama* panorama_;
  std::shared_ptr<RemoteMission> mission_;
  WeakPtr<PanoramaDetailDelegate> delegate_;
  bool shareWhenFinished_ = false;
  bool loaded_ = false;
  ui::GLView* glView_ = nullptr;
  std::shared_ptr<ui::ProgressView> progressBar_;
  platform::Subscription observation_;
  platform::Subscription bannerObservation_;
  WeakFactory<PanoramaLocalDetailViewController> weak_{this};  // keep last
};

class PanoramaLocalDetailViewController_Phone : public PanoramaLocalDetailViewController {
 public:
  using PanoramaLocalDetailViewController::PanoramaLocalDetailViewController;
};
class PanoramaLocalDetailViewController_Pad : public PanoramaLocalDetailViewController {
 public:
  using PanoramaLocalDetailViewController::PanoramaLocalDetailViewController;
};

class PanoramaLocalInfoViewController : public ui::ViewController,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate,
                                        public PanoramaActions,
                                        public PanoramaDetailDelegate,
                                        public PanoramaEditDelegate {
 public:
  PanoramaLocalInfoViewController(const app::Collaborators& c, store::Panorama* panorama);
  ~PanoramaLocalInfoViewController() override;

  store::Panorama* panorama() const { return panorama_; }
  void setDelegate(WeakPtr<PanoramaInfoDelegate> d) { delegate_ = std::move(d); }
  void reload();
  void edit();
  void openDetail();

  // Table
  int numberOfSections(ui::TableView&) override;
  int numberOfRowsInSection(ui::TableView&, int section) override;
  std::unique_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  std::string titleForHeaderInSection(ui::TableView&, int section) override;
  double heightForRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  void didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath) override;
  // Results of the screens it opens
  void panoramaDetailControllerDidFinishWithActionType(PanoramaLocalDetailViewController&,
                                                       int type) override;
  void panoramaLocalEditViewControllerDidFinish(PanoramaLocalEditViewController& edit, bool save,
                                                bool dismiss) override;

 public:
  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  store::Panorama* actionPanorama() override { return panorama_; }
  void presentCredentialsModally() override;
  std::string sheetEventName() const override {
    return "PANORAMA-LOCAL-INFO-ACTION-BUTTON-SELECTED";
  }
  std::string actionOrigin() const override { return "Panorama local info"; }
  void panoramaWasDeleted() override;
  WeakPtr<ui::AlertViewDelegate> weakActions() override { return weak_.get(); }

 private:
  enum class Section { kFirst, kAuthor, kPlace, kTags, kActions };
  std::vector<Section> sections() const;
  void showActionList();

  store::Panorama* panorama_;
  WeakPtr<PanoramaInfoDelegate> delegate_;
  ui::TableView* tableView_ = nullptr;
  std::shared_ptr<ui::AlertView> actionList_;
  platform::Subscription observation_;
  WeakFactory<PanoramaLocalInfoViewController> weak_{this};  // keep last
};

class PanoramaLocalInfoViewController_Phone : public PanoramaLocalInfoViewController {
 public:
  using PanoramaLocalInfoViewController::PanoramaLocalInfoViewController;
};
class PanoramaLocalInfoViewController_Pad : public PanoramaLocalInfoViewController {
 public:
  using PanoramaLocalInfoViewController::PanoramaLocalInfoViewController;
};

// The variant for the device's idiom.
std::unique_ptr<PanoramaLocalDetailViewController> makeLocalDetailViewController(
    const app::Collaborators& c, store::Panorama* panorama,
    std::shared_ptr<RemoteMission> mission = nullptr);
std::unique_ptr<PanoramaLocalInfoViewController> makeLocalInfoViewController(
    const app::Collaborators& c, store::Panorama* panorama);
// Presents the sign-in screen over `presenter` in the forms' navigation style.
void presentCredentials(ui::ViewController& presenter, const app::Collaborators& c,
                        WeakPtr<CredentialsViewControllerDelegate> delegate);
// Saves an edit screen's context and merges the save into `main`.
void saveEditContext(store::Context& edit, store::Context& main);

}  // namespace kv::screens
