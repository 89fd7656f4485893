/*
 * Shows the stitched panorama in a PostCaptureView right after a capture and turns "Next" into a
 * new Panorama record that the edit screen works on. The constructor sets the title and buttons,
 * viewDidLoad adds the viewer, viewWillAppear starts it, and viewWillDisappear and done() stop it.
 * done() builds a store context of its own on the main context's coordinator and notification
 * center, creates the record in it and hands both to the pushed edit screen, with this controller
 * as its weak delegate. The edit screen's finish either saves that context into the main one and
 * tells the delegate, tells the delegate of a cancel, or pops back here.
 */
#include "screens/PreviewViewController.h"

#include <chrono>

#include "capture/session/PanoramaRecord.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "screens/PanoramaLocalDetailViewController.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/User.h"
#include "ui/NavigationController.h"

namespace kv::screens {

using platform::L;

PreviewViewController::PreviewViewController(const app::Collaborators& c,
                                             capture::CapturedPanorama captured,
                                             std::shared_ptr<RemoteMission> mission)
    : collaborators_(c), captured_(std::move(captured)), mission_(std::move(mission)) {
  std::string title = L("Preview");
  // The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values,
  // which it does not accept.
  for (char& ch : title) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  setTitle(title);
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Next"), [this] { done(); }, ui::ButtonStyle::kDone);
  navigationItem().backTitle = L("Back");
}

PreviewViewController::~PreviewViewController() = default;

void PreviewViewController::viewDidLoad() {
  view()->setBackgroundColor(ui::Color::white(0));
  // direction_ is read only here, so setDirection() takes effect only when it is called before the
  // view loads.
  auto viewer = std::make_unique<PostCaptureView>(view()->bounds(), captured_, direction_);
  viewer->setIdentifier("preview");
  // addSubview takes ownership, so viewer_ is a non-owning pointer into the view tree, cast back
  // from the pointer it returns.
  viewer_ = static_cast<PostCaptureView*>(view()->addSubview(std::move(viewer)));
}

void PreviewViewController::viewWillAppear(bool) {
  if (auto* nav = navigationController()) {
    nav->setNavigationBarHidden(false);
    nav->setToolbarHidden(true);
  }
  // view() is asked for before viewer_ is dereferenced, since viewer_ is set only in viewDidLoad.
  view();
  viewer_->start();
}

void PreviewViewController::viewWillDisappear(bool) {
  if (viewer_) viewer_->stop();
}

store::Panorama* PreviewViewController::newPanoramaInManagedObjectContext(store::Context& context) {
  // Stays empty when there are no application defaults or no current user; the record is then
  // created without one.
  std::optional<store::ObjectID> user;
  if (collaborators_.applicationDefaults) {
    if (store::User* u = collaborators_.applicationDefaults->currentUser()) {
      user = u->objectID();
    }
  }
  return capture::newPanoramaInManagedObjectContext(context, captured_, user,
                                                    std::chrono::system_clock::now());
}

void PreviewViewController::done() {
  store::Context* main = collaborators_.managedObjectContext;
  auto* nav = navigationController();
  // Without a main context or a navigation controller, Next does nothing at all.
  if (!main || !nav) return;
  if (viewer_) viewer_->stop();
  // The new context shares the main context's coordinator and notification center, so that
  // saveEditContext can later bring its changes into the main one; discarding it discards the
  // unsaved record.
  auto context = std::make_unique<store::Context>(main->persistentStoreCoordinator(),
                                                  main->notificationCenter());
  store::Panorama* panorama = newPanoramaInManagedObjectContext(*context);
  // When no record can be made, nothing is pushed.
  if (!panorama) return;
  // Edit type 2 with a mission, 0 without; the edit screen takes ownership of the context that
  // holds `panorama`.
  auto edit = std::make_unique<PanoramaLocalEditViewController>(
      collaborators_, mission_ ? 2 : 0, std::move(context), panorama, mission_);
  edit->setDelegate(weak_.get());
  nav->pushViewController(std::move(edit), true);
}

void PreviewViewController::panoramaLocalEditViewControllerDidFinish(
    PanoramaLocalEditViewController& edit, bool save, bool dismiss) {
  // Three outcomes: a save goes to the main context and then to the delegate as saved; a cancel
  // with dismissal goes to the delegate with the subclass's dismissWhenCancelled(); a plain cancel
  // only pops back to this preview.
  if (save) {
    if (store::Context* main = collaborators_.managedObjectContext) {
      saveEditContext(edit.context(), *main);
    }
    if (auto* d = delegate_.get()) d->previewViewControllerDidFinish(*this, true, dismiss);
  } else if (dismiss) {
    if (auto* d = delegate_.get()) {
      d->previewViewControllerDidFinish(*this, false, dismissWhenCancelled());
    }
  } else if (auto* nav = navigationController()) {
    nav->popToViewController(this, true);
  }
}

}  // namespace kv::screens
