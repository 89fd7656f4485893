/*
 * Implements alerts and action sheets and the single process-wide presenter that shows them. A
 * factory builds each AlertView inside a shared_ptr. show() hands that pointer to the installed
 * presenter, or logs the alert when no presenter is installed. dismissWithClickedButtonIndex()
 * takes the alert off the presenter and then tells the weakly held delegate.
 * RecordingAlertPresenter installs itself on construction and restores the previous presenter on
 * destruction; it keeps every alert it was shown and lets tests press buttons on the newest
 * visible one.
 */
#include "ui/AlertView.h"

#include <algorithm>

#include "platform/Log.h"

namespace kv::ui {
namespace {
AlertPresenter* gPresenter = nullptr;
}  // namespace

AlertPresenter* AlertPresenter::current() { return gPresenter; }
// Presenters nest only if they are uninstalled in reverse order, since each one restores the
// pointer it saw when it was made.
void AlertPresenter::setCurrent(AlertPresenter* presenter) { gPresenter = presenter; }

std::shared_ptr<AlertView> AlertView::create(std::string title, std::string message,
                                             WeakPtr<AlertViewDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::vector<std::string> otherButtonTitles) {
  // The constructor is private and both factories return a shared_ptr, so shared_from_this() in
  // show() and dismiss always has an owner.
  std::shared_ptr<AlertView> alert(new AlertView());
  alert->title_ = std::move(title);
  alert->message_ = std::move(message);
  alert->delegate_ = std::move(delegate);
  // With cancel "OK" and others {"Retry"}, buttons become {"OK","Retry"} with cancel index 0.
  // Without a cancel title the index stays -1.
  if (cancelButtonTitle) {
    alert->cancel_ = 0;
    alert->buttons_.push_back(std::move(*cancelButtonTitle));
  }
  for (auto& b : otherButtonTitles) alert->buttons_.push_back(std::move(b));
  return alert;
}

std::shared_ptr<AlertView> AlertView::createActionSheet(std::string title,
                                                        WeakPtr<AlertViewDelegate> delegate,
                                                        std::vector<std::string> buttonTitles,
                                                        int cancelButtonIndex,
                                                        int destructiveButtonIndex) {
  std::shared_ptr<AlertView> sheet(new AlertView());
  sheet->style_ = Style::kActionSheet;
  sheet->title_ = std::move(title);
  sheet->delegate_ = std::move(delegate);
  sheet->buttons_ = std::move(buttonTitles);
  // The indexes are stored as given and are not checked against the number of buttons.
  sheet->cancel_ = cancelButtonIndex;
  sheet->destructive_ = destructiveButtonIndex;
  return sheet;
}

void AlertView::show() {
  // Because visible_ is checked first, a second show() does not present the same alert twice.
  if (visible_) return;
  visible_ = true;
  if (AlertPresenter* p = AlertPresenter::current()) {
    p->presentAlert(shared_from_this());
  } else {
    LOG(INFO) << "alert: " << title_ << " / " << message_;
  }
}

void AlertView::dismissWithClickedButtonIndex(int buttonIndex) {
  if (!visible_) return;
  // visible_ is cleared first so that a nested dismiss from the presenter or the delegate does
  // nothing. The presenter drops the alert before the delegate runs, so the delegate may show
  // another alert.
  visible_ = false;
  auto keep = shared_from_this();  // the presenter may hold the last reference
  if (AlertPresenter* p = AlertPresenter::current()) p->removeAlert(*this);
  if (AlertViewDelegate* d = delegate_.get())
    d->alertViewDidDismissWithButtonIndex(*this, buttonIndex);
}

RecordingAlertPresenter::RecordingAlertPresenter() : previous_(AlertPresenter::current()) {
  AlertPresenter::setCurrent(this);
}

RecordingAlertPresenter::~RecordingAlertPresenter() { AlertPresenter::setCurrent(previous_); }

void RecordingAlertPresenter::presentAlert(std::shared_ptr<AlertView> alert) {
  // shown_ keeps every alert alive for the presenter's lifetime, even after it is dismissed.
  shown_.push_back(alert);
  visible_.push_back(std::move(alert));
}

void RecordingAlertPresenter::removeAlert(const AlertView& alert) {
  std::erase_if(visible_, [&](const auto& a) { return a.get() == &alert; });
}

void RecordingAlertPresenter::tapButton(int buttonIndex) {
  if (visible_.empty()) return;
  // A copy of the pointer keeps the alert alive while dismiss erases it from visible_. The index
  // is passed on unchecked.
  auto alert = visible_.back();
  alert->dismissWithClickedButtonIndex(buttonIndex);
}

bool RecordingAlertPresenter::tapButton(const std::string& title) {
  if (visible_.empty()) return false;
  auto alert = visible_.back();
  const auto& b = alert->buttonTitles();
  // The first button with this title wins, and its position becomes the clicked index.
  auto it = std::find(b.begin(), b.end(), title);
  if (it == b.end()) return false;
  alert->dismissWithClickedButtonIndex(static_cast<int>(it - b.begin()));
  return true;
}

}  // namespace kv::ui
