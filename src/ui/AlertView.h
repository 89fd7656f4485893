// AlertView: the toolkit's alert and action sheet: a title, a message, buttons (an alert's cancel
// button first; a sheet's buttons in the given order with its cancel and destructive indexes), a
// tag and a weakly held delegate told which button dismissed it. A sheet may be anchored to a
// rectangle of the window (the popover of a tablet). show() hands the alert to the
// host's AlertPresenter (the desktop host draws it, the command line prints it, the headless
// test host records it); the host calls dismissWithClickedButtonIndex() when a button is
// pressed.
//
//   auto alert = ui::AlertView::create(L("Error"), L("Unknown error"), weakDelegate, L("OK"));
//   alert->setTag(1);
//   alert->show();
//
// Lives on the main thread. Shared by whoever made it and the presenter while it is shown.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WeakPtr.h"
#include "ui/View.h"

namespace kv::ui {

class AlertView;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void alertViewDidDismissWithButtonIndex(AlertView& /*alert*/, int /*buttonIndex*/) {}
};

// The host's side of alerts. One presenter is installed at a time (process-wide, main thread).
class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  virtual void presentAlert(std::shared_ptr<AlertView> alert) = 0;
  virtual void removeAlert(const AlertView& /*alert*/) {}

  // The installed presenter, or nullptr (alerts are then only logged).
  static AlertPresenter* current();
  static void setCurrent(AlertPresenter* presenter);
};

class AlertView : public std::enable_shared_from_this<AlertView> {
 public:
  static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                           WeakPtr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});

  enum class Style { kAlert, kActionSheet };
  static std::shared_ptr<AlertView> createActionSheet(std::string title,
                                                      WeakPtr<AlertViewDelegate> delegate,
                                                      std::vector<std::string> buttonTitles,
                                                      int cancelButtonIndex,
                                                      int destructiveButtonIndex = -1);

  Style style() const { return style_; }
  bool isActionSheet() const { return style_ == Style::kActionSheet; }
  int destructiveButtonIndex() const { return destructive_; }
  // Where a tablet anchors the sheet (window coordinates); none: over the screen's bottom.
  const std::optional<Rect>& anchor() const { return anchor_; }
  void setAnchor(std::optional<Rect> r) { anchor_ = r; }

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  // All button titles; the cancel button, when there is one, has index 0.
  const std::vector<std::string>& buttonTitles() const { return buttons_; }
  int cancelButtonIndex() const { return cancel_; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  AlertViewDelegate* delegate() const { return delegate_.get(); }
  bool isVisible() const { return visible_; }

  void show();
  // Removes the alert from the screen and tells the delegate which button was pressed.
  void dismissWithClickedButtonIndex(int buttonIndex);

 private:
  AlertView() = default;

  std::string title_;
  std::string message_;
  std::vector<std::string> buttons_;
  Style style_ = Style::kAlert;
  int cancel_ = -1;
  int destructive_ = -1;
  std::optional<Rect> anchor_;
  int tag_ = 0;
  bool visible_ = false;
  WeakPtr<AlertViewDelegate> delegate_;
};

// A presenter that records alerts, for tests and headless runs. Installs itself while it lives.
class RecordingAlertPresenter : public AlertPresenter {
 public:
  RecordingAlertPresenter();
  ~RecordingAlertPresenter() override;

  void presentAlert(std::shared_ptr<AlertView> alert) override;
  void removeAlert(const AlertView& alert) override;

  // Alerts on screen now, oldest first; and every alert ever shown.
  const std::vector<std::shared_ptr<AlertView>>& visibleAlerts() const { return visible_; }
  const std::vector<std::shared_ptr<AlertView>>& shownAlerts() const { return shown_; }
  // Presses a button of the newest visible alert or sheet.
  void tapButton(int buttonIndex);
  // Presses the button with this title on the newest visible alert or sheet; false when none.
  bool tapButton(const std::string& title);
  // The newest visible alert or sheet, or nullptr.
  AlertView* top() const { return visible_.empty() ? nullptr : visible_.back().get(); }

 private:
  AlertPresenter* previous_;
  std::vector<std::shared_ptr<AlertView>> visible_;
  std::vector<std::shared_ptr<AlertView>> shown_;
};

}  // namespace kv::ui
