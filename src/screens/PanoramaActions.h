// PanoramaActions: the choice sheets through which every gallery screen (the two local lists, the
// detail and the information screens) carries out an action on one of the user's panoramas.
// Action codes: 0 publish, 1 share, 2 delete, 3 share after publishing, 4 unpublish. Actions that
// need an account present sign-in instead of their sheet when no credentials are stored. The
// sheet carries the code as its tag and opens on the main queue, after the current touch.
//
// A screen derives from it, says which panorama the action concerns, where the sheet goes and
// what its events are called, and hears when a panorama was deleted.
// Lives on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/Collaborators.h"
#include "ui/AlertView.h"

namespace kv::store {
class Panorama;
}

namespace kv::screens {

enum ActionCode : int {
  kActionPublish = 0,
  kActionShare = 1,
  kActionDelete = 2,
  kActionShareAfterPublish = 3,
  kActionUnpublish = 4,
};

class PanoramaActions : public ui::AlertViewDelegate {
 public:
  explicit PanoramaActions(const app::Collaborators& c) : collaborators_(c) {}

  // Opens the sheet for `code` (or sign-in, for a signed-out user and an action that needs it).
  void displayAction(int code);
  void alertViewDidDismissWithButtonIndex(ui::AlertView& sheet, int buttonIndex) override;
  // The sheet on show, if any.
  ui::AlertView* openSheet() const { return sheet_.get(); }

  const app::Collaborators& collaborators() const { return collaborators_; }
  app::Collaborators& mutableCollaborators() { return collaborators_; }

 protected:
  virtual store::Panorama* actionPanorama() = 0;
  virtual void presentCredentialsModally() = 0;
  // The usage event logged when a sheet opens, and its extra parameters.
  virtual std::string sheetEventName() const = 0;
  virtual std::string actionOrigin() const = 0;
  // True on the lists: the publish sheet asks the shorter question.
  virtual bool isList() const { return false; }
  // Where a tablet anchors the sheet (window coordinates).
  virtual std::optional<ui::Rect> sheetAnchor() { return std::nullopt; }
  // After a deletion went to the sync manager.
  virtual void panoramaWasDeleted() {}
  // After any choice (the lists forget the row).
  virtual void actionDidFinish() {}
  virtual WeakPtr<ui::AlertViewDelegate> weakActions() = 0;

 private:
  void showSheet(int code);

  app::Collaborators collaborators_;
  std::shared_ptr<ui::AlertView> sheet_;
};

}  // namespace kv::screens
