/*
 * Carries out an action on one of the user's panoramas in two steps. displayAction validates the
 * code, closes an already open sheet on a repeat press, asks for sign-in where needed, logs the
 * usage event and posts showSheet to the main run loop. showSheet builds the titled choice sheet
 * and tags it with the code. When the sheet is dismissed, the tag decides whether the choice goes
 * to the sync manager's publisher, the sharing service or the deletion path. sheet_ holds the open
 * sheet between these calls, and the subclass supplies the panorama and the hooks run after a
 * choice.
 */
#include "screens/PanoramaActions.h"

#include "accounts/CredentialsManager.h"
#include "platform/Analytics.h"
#include "platform/Application.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "screens/Sharing.h"
#include "service/publishing/SyncManager.h"
#include "store/Panorama.h"

namespace kv::screens {

using platform::L;
namespace {

// Every code except delete requires credentials, so deleting still works while signed out.
bool needsSignIn(int code) { return code != kActionDelete; }

// This is the action-sender value of the logged event; an unknown code yields an empty string.
const char* senderName(int code) {
  switch (code) {
    case kActionPublish:
      return "Upload";
    case kActionShare:
      return "Share";
    case kActionDelete:
      return "Delete";
    case kActionShareAfterPublish:
      return "Share after publish";
    case kActionUnpublish:
      return "Unpublish";
    default:
      return "";
  }
}

}  // namespace

void PanoramaActions::displayAction(int code) {
  // Codes outside 0 to 4 are ignored before any sheet, sign-in or event.
  if (code < kActionPublish || code > kActionUnpublish) return;
  if (sheet_ && sheet_->isVisible()) {
    // A second press while a sheet is open only closes it.
    sheet_->dismissWithClickedButtonIndex(sheet_->cancelButtonIndex());
    sheet_.reset();
    return;
  }
  auto* cm = collaborators_.credentialsManager;
  if (needsSignIn(code) && (!cm || !cm->credentialsAvailable())) {
    presentCredentialsModally();
    return;
  }
  nlohmann::json params = {{"action-sender", senderName(code)}};
  if (!actionOrigin().empty() && isList()) params["action-origin"] = actionOrigin();
  platform::Analytics::shared().logEvent(sheetEventName(), params);
  // A weak handle is captured, so if this object is gone by the time the posted task runs, nothing
  // happens. The cast turns the delegate handle back into the actions object.
  auto weak = weakActions();
  platform::RunLoop::main().post([weak, code] {
    if (auto* self = dynamic_cast<PanoramaActions*>(weak.get())) self->showSheet(code);
  });
}

void PanoramaActions::showSheet(int code) {
  store::Panorama* panorama = actionPanorama();
  if (!panorama) return;
  std::string title;
  std::vector<std::string> buttons;
  // Cancel sits at the last index of each button list: 1 for the two-button sheets and 3 for
  // share. Only delete sets a destructive index.
  int cancel = 1, destructive = -1;
  switch (code) {
    case kActionPublish:
      title = isList() ? L("Upload panorama to Kelvora?")
                       : L("Do you really want to upload to Kelvora?");
      buttons = {L("Upload"), L("Cancel")};
      break;
    case kActionShare:
      title = L("Share");
      buttons = {L("Twitter"), L("Facebook"), L("Email"), L("Cancel")};
      cancel = 3;
      break;
    case kActionDelete:
      // A missing state counts as 0. States below 2 get the plain question; any other state also
      // warns that the panorama leaves the service.
      title = panorama->state().value_or(0) < 2
                  ? L("Do you really want to delete the selected panorama?")
                  : L("Do you want to delete this panorama?\nThis will also remove your "
                      "panorama from Kelvora.");
      buttons = {L("Delete"), L("Cancel")};
      destructive = 0;
      break;
    case kActionShareAfterPublish:
      title = L("To share a panorama you first need to upload it to Kelvora.");
      buttons = {L("Upload"), L("Cancel")};
      break;
    case kActionUnpublish:
      title = L("Unpublish panorama?\nThis will also remove your panorama from Kelvora.");
      buttons = {L("Unpublish"), L("Cancel")};
      break;
    default:
      return;
  }
  sheet_ = ui::AlertView::createActionSheet(title, weakActions(), buttons, cancel, destructive);
  sheet_->setTag(code);
  if (platform::Application::shared().isPad()) sheet_->setAnchor(sheetAnchor());
  sheet_->show();
}

void PanoramaActions::alertViewDidDismissWithButtonIndex(ui::AlertView& sheet, int index) {
  // The shared copy keeps the sheet alive through this callback, since `sheet` refers to it and
  // sheet_ is cleared next.
  auto keep = sheet_;
  sheet_.reset();
  // A negative index is treated like cancel, and the subclass still hears that the action
  // finished.
  if (index == sheet.cancelButtonIndex() || index < 0) {
    actionDidFinish();
    return;
  }
  store::Panorama* panorama = actionPanorama();
  service::SyncManager* sync = collaborators_.syncManager;
  if (!panorama || !sync) return;
  const auto& publisher = sync->publisher();
  switch (sheet.tag()) {
    case kActionPublish:
      publisher.publish(*panorama);
      break;
    case kActionShare:
      // A panorama in state 1 cannot be shared yet, so the share-after-publish sheet opens
      // instead. Returning here skips actionDidFinish, so the list keeps the row for that second
      // sheet.
      if (panorama->state().value_or(0) == 1) {
        showSheet(kActionShareAfterPublish);
        return;
      }
      // Indexes 0 to 2 follow the button order Twitter, Facebook, Email and are cast straight to
      // the channel.
      if (index <= 2 && Sharing::shared()) {
        Sharing::shared()->share(
            static_cast<Sharing::Channel>(index),
            {panorama->handle().value_or(""), panorama->facebookThumbnailUrlString(),
             sharing::ShareContext::kLocalPanorama, actionOrigin()});
      }
      break;
    case kActionDelete:
      // actionDidFinish runs before panoramaWasDeleted, and the early return keeps it from running
      // a second time below.
      sync->deleteSelectedPanorama(panorama);
      actionDidFinish();
      panoramaWasDeleted();
      return;
    case kActionShareAfterPublish:
      publisher.shareWhenPublished(*panorama);
      break;
    case kActionUnpublish:
      publisher.unpublish(*panorama);
      break;
    default:
      break;
  }
  actionDidFinish();
}

}  // namespace kv::screens
