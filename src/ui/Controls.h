// The toolkit's controls, each standing in for the phone platform's control of the same name:
// Label (text in a font, colour, alignment, lines), Control (enabled/selected/highlighted and
// target actions per event), Button (a title and images per state, a badge), Switch,
// SegmentedControl, TextField and TextView (keyboard type, secure entry, return key,
// capitalisation, a delegate; one first responder at a time), ImageView (a named resource or
// encoded image bytes, optionally animated through a list of names), ProgressView.
//
// The host draws them from these properties and feeds them touches and typing; tests do the
// same through ui/testing/ScreenDriver.
// Lives on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/View.h"

namespace kv::ui {

enum class TextAlignment { kLeft, kCenter, kRight };

struct Font {
  double size = 15;
  bool bold = false;
  // The narrow headline face the screens use for titles and labels.
  bool condensed = false;
  static Font system(double size) { return {size, false, false}; }
  static Font bold_(double size) { return {size, true, false}; }
  static Font condensedBold(double size) { return {size, true, true}; }
};

class Label : public View {
 public:
  explicit Label(Rect frame = {}, std::string text = {}) : View(frame), text_(std::move(text)) {
    setUserInteractionEnabled(false);
  }
  const char* kind() const override { return "Label"; }
  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  const Font& font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  const Color& textColor() const { return color_; }
  void setTextColor(Color c) { color_ = c; }
  TextAlignment alignment() const { return alignment_; }
  void setAlignment(TextAlignment a) { alignment_ = a; }
  // 1: one line (the host elides what does not fit); 0: as many lines as needed.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n) { lines_ = n; }

 private:
  std::string text_;
  Font font_;
  Color color_ = Color::white(0);
  TextAlignment alignment_ = TextAlignment::kLeft;
  int lines_ = 1;
};

enum class ControlEvent {
  kTouchDown,
  kTouchUpInside,
  kValueChanged,
  kEditingDidBegin,
  kEditingDidEnd
};
enum class ControlState { kNormal, kHighlighted, kSelected, kDisabled };

class Control : public View {
 public:
  using Action = std::function<void(Control&)>;
  using View::View;
  const char* kind() const override { return "Control"; }

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  bool isSelected() const { return selected_; }
  void setSelected(bool s) { selected_ = s; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h) { highlighted_ = h; }
  ControlState state() const;

  void addTarget(ControlEvent event, Action action);
  void removeTargets(ControlEvent event);
  void sendActions(ControlEvent event);

  // A tap: touch-down then touch-up-inside, when enabled.
  bool handleTap(Point p) override;

 private:
  bool enabled_ = true, selected_ = false, highlighted_ = false;
  std::multimap<ControlEvent, Action> actions_;
};

enum class ButtonStyle {
  kPlain,        // title or image only
  kDark,         // the dark rounded button of the welcome screen and forms
  kBordered,     // a bar button
  kDone,         // the highlighted bar button that confirms
  kDestructive,  // red, for delete
  kDisclosure,   // the round info button at the end of a row
};

class Button : public Control {
 public:
  explicit Button(Rect frame = {}, std::string title = {})
      : Control(frame), title_(std::move(title)) {}
  const char* kind() const override { return "Button"; }

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& subtitle() const { return subtitle_; }
  void setSubtitle(std::string t) { subtitle_ = std::move(t); }
  ButtonStyle style() const { return style_; }
  void setStyle(ButtonStyle s) { style_ = s; }
  const Font& font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  const Color& titleColor() const { return titleColor_; }
  void setTitleColor(Color c) { titleColor_ = c; }
  // Image resource names per state ("TabBar-Gallery-Selected.png"); the normal image stands in
  // for a state without its own.
  void setImage(ControlState state, std::string name) { images_[state] = std::move(name); }
  std::string image(ControlState state) const;
  std::string currentImage() const { return image(state()); }
  // A red count badge near the top right corner; hidden while 0.
  int badgeCount() const { return badge_; }
  void setBadgeCount(int n) { badge_ = n; }

 private:
  std::string title_, subtitle_;
  ButtonStyle style_ = ButtonStyle::kPlain;
  Font font_ = Font::condensedBold(15);
  Color titleColor_ = Color::white(1);
  std::map<ControlState, std::string> images_;
  int badge_ = 0;
};

class Switch : public Control {
 public:
  explicit Switch(Rect frame = {}) : Control(frame) {}
  const char* kind() const override { return "Switch"; }
  bool isOn() const { return on_; }
  void setOn(bool on) { on_ = on; }
  // The colour of the track while on.
  static Color onTintColor();
  static void setOnTintColor(Color c);
  bool handleTap(Point p) override;

 private:
  bool on_ = false;
};

class SegmentedControl : public Control {
 public:
  SegmentedControl(Rect frame, std::vector<std::string> items)
      : Control(frame), items_(std::move(items)) {}
  const char* kind() const override { return "SegmentedControl"; }
  const std::vector<std::string>& items() const { return items_; }
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int i) { selected_ = i; }
  // A tap selects the segment under the point and sends value-changed.
  bool handleTap(Point p) override;

 private:
  std::vector<std::string> items_;
  int selected_ = 0;
};

enum class KeyboardType { kDefault, kEmailAddress };
enum class ReturnKeyType { kDefault, kNext, kDone };
enum class Autocapitalization { kNone, kWords, kSentences };

class TextField;

class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual void textFieldDidBeginEditing(TextField& /*field*/) {}
  virtual void textFieldDidEndEditing(TextField& /*field*/) {}
  // Return pressed; true lets the field handle it (nothing more happens here).
  virtual bool textFieldShouldReturn(TextField& /*field*/) { return true; }
};

class TextField : public Control {
 public:
  explicit TextField(Rect frame = {}) : Control(frame) {}
  ~TextField() override;
  const char* kind() const override { return multiline_ ? "TextView" : "TextField"; }

  const std::string& text() const { return text_; }
  void setText(std::string t) { text_ = std::move(t); }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string p) { placeholder_ = std::move(p); }
  bool isSecureTextEntry() const { return secure_; }
  void setSecureTextEntry(bool s) { secure_ = s; }
  KeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(KeyboardType k) { keyboard_ = k; }
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType r) { returnKey_ = r; }
  Autocapitalization autocapitalization() const { return autocap_; }
  void setAutocapitalization(Autocapitalization a) { autocap_ = a; }
  bool autocorrection() const { return autocorrect_; }
  void setAutocorrection(bool a) { autocorrect_ = a; }
  const Font& font() const { return font_; }
  void setFont(Font f) { font_ = f; }
  // The host shrinks the font down to this size before eliding.
  double minimumFontSize() const { return minFont_; }
  void setMinimumFontSize(double s) { minFont_ = s; }
  bool isMultiline() const { return multiline_; }
  void setMultiline(bool m) { multiline_ = m; }
  void setDelegate(WeakPtr<TextFieldDelegate> d) { delegate_ = std::move(d); }

  // Focus. Only one field holds it; taking it ends editing on the previous holder.
  bool isFirstResponder() const { return firstResponder() == this; }
  void becomeFirstResponder();
  // Ends editing (the delegate's did-end-editing) when this field holds the focus.
  void resignFirstResponder();
  static TextField* firstResponder();
  // Ends editing on whichever field holds the focus (the platform's end-editing of a view).
  static void endEditing();

  // Typing, from the host: appends text; backspace removes the last character (UTF-8 aware).
  void insertText(const std::string& t);
  void deleteBackward();
  // The return key: asks the delegate; a multi-line view inserts a line break instead.
  void pressReturn();

  bool handleTap(Point p) override;

 private:
  std::string text_, placeholder_;
  bool secure_ = false, autocorrect_ = true, multiline_ = false;
  KeyboardType keyboard_ = KeyboardType::kDefault;
  ReturnKeyType returnKey_ = ReturnKeyType::kDefault;
  Autocapitalization autocap_ = Autocapitalization::kSentences;
  Font font_ = Font::system(15);
  double minFont_ = 0;
  WeakPtr<TextFieldDelegate> delegate_;
};

enum class ContentMode { kScaleToFill, kAspectFit, kAspectFill, kCenter };

class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {}) : View(frame) { setUserInteractionEnabled(false); }
  const char* kind() const override { return "ImageView"; }
  // A resource name ("Logo.png"); the host finds our artwork by it.
  const std::string& imageName() const { return name_; }
  void setImageName(std::string n) { name_ = std::move(n); }
  // Encoded image bytes (a JPEG thumbnail from the store); shared, never copied.
  const std::shared_ptr<const std::vector<std::uint8_t>>& imageData() const { return data_; }
  void setImageData(std::shared_ptr<const std::vector<std::uint8_t>> d) { data_ = std::move(d); }
  ContentMode contentMode() const { return mode_; }
  void setContentMode(ContentMode m) { mode_ = m; }
  // Frame animation: the names shown in turn, the whole list once per duration.
  void setAnimationImages(std::vector<std::string> names, double durationSeconds) {
    animation_ = std::move(names);
    animationDuration_ = durationSeconds;
  }
  const std::vector<std::string>& animationImages() const { return animation_; }
  double animationDuration() const { return animationDuration_; }
  bool hasImage() const { return !name_.empty() || (data_ && !data_->empty()); }

 private:
  std::string name_;
  std::shared_ptr<const std::vector<std::uint8_t>> data_;
  ContentMode mode_ = ContentMode::kAspectFill;
  std::vector<std::string> animation_;
  double animationDuration_ = 0;
};

class ProgressView : public View {
 public:
  explicit ProgressView(Rect frame = {}) : View(frame) { setUserInteractionEnabled(false); }
  const char* kind() const override { return "ProgressView"; }
  double progress() const { return progress_; }
  void setProgress(double p) { progress_ = p < 0 ? 0 : (p > 1 ? 1 : p); }

 private:
  double progress_ = 0;
};

}  // namespace kv::ui
