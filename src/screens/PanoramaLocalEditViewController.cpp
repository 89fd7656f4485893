/*
 * Edits one panorama's title, description and tags and, in edit type 0, whether it uploads,
 * working on a store context the screen owns. Its delegate decides what to do with the result.
 * Edit type 0 shows three sections (upload switch, info, tags) and type 1 shows two (info, tags).
 * Tags are added, renamed or deleted through the TagEditViewController pushed on the same
 * navigation stack, which reports back through tagEditViewControllerDidFinish. With a mission the
 * right button submits instead of saving: a progress overlay follows the panorama's change
 * notifications, and success records the mission, reports to the delegate and may push a score
 * screen.
 */
#include "screens/PanoramaLocalEditViewController.h"

#include <algorithm>
#include <chrono>

#include "accounts/CredentialsManager.h"
#include "app/GameManager.h"
#include "platform/Analytics.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "screens/ScreenText.h"
#include "service/api/ErrorManager.h"
#include "service/publishing/SyncManager.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/Queries.h"
#include "store/StoreKeys.h"
#include "store/Tag.h"
#include "ui/AlertView.h"
#include "ui/Keyboard.h"
#include "ui/NavigationController.h"
#include "ui/Overlays.h"

namespace kv::screens {

using platform::L;
namespace {

// View tags that let the info fields be found again and told apart in textFieldDidEndEditing,
// textFieldShouldReturn and scrollFocusedFieldIntoView.
constexpr int kTitleTag = 1;
constexpr int kDescTag = 2;
// Height of the multiline description row; every other row is 44.
constexpr double kDescHeight = 96;
// Room kept between the keyboard and the content above it.
constexpr double kKeyboardMargin = 20;
// With a 16 ms step this is about 16 ticks per slide.
constexpr double kKeyboardSlideSeconds = 0.25;  // how long the keyboard takes to come up
constexpr std::chrono::milliseconds kInsetStep{16};

// An empty field is stored as no value, so clearing a title leaves it unset rather than an empty
// string.
std::optional<std::string> textOrNone(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// A row holding one field that fills it.
std::unique_ptr<ui::TableViewCell> fieldCell(double width, double height,
                                             std::unique_ptr<ui::TextField> field) {
  auto cell = std::make_unique<ui::TableViewCell>(ui::CellStyle::kDefault, "InputCell");
  cell->setFrame({0, 0, width, height});
  // The field is inset 14 points at each side and 6 above and below: a 44-high row holds a 32-high
  // field.
  field->setFrame({14, 6, width - 28, height - 12});
  cell->contentView()->addSubview(std::move(field));
  return cell;
}

}  // namespace

PanoramaLocalEditViewController::PanoramaLocalEditViewController(
    const app::Collaborators& c, int editType, std::unique_ptr<store::Context> context,
    store::Panorama* panorama, std::shared_ptr<RemoteMission> mission)
    : collaborators_(c),
      editType_(editType),
      context_(std::move(context)),
      panorama_(panorama),
      mission_(std::move(mission)) {}

// Detaches the table so it makes no calls into this screen once it is gone, and drops the
// submission's observation and any overlay still up.
PanoramaLocalEditViewController::~PanoramaLocalEditViewController() {
  submissionObservation_.reset();
  if (hud_) hud_->hide();
  if (tableView_) {
    tableView_->setDataSource(nullptr);
    tableView_->setDelegate(nullptr);
  }
}

void PanoramaLocalEditViewController::viewDidLoad() {
  if (collaborators_.applicationDefaults) {
    // The upload switch starts from the app-wide default.
    automaticPublish_ = collaborators_.applicationDefaults->automaticPublish();
  }
  if (panorama_) {
    // Values on entry, kept so save() can tell which fields an edit-type-1 save changed.
    originalTitle_ = panorama_->title();
    originalDesc_ = panorama_->desc();
    for (auto* t : panorama_->tags()) originalTags_.insert(t->title().value_or(""));
  }
  // configureNavigationBar
  navigationItem().title = upper(L("Add details"));
  // A mission turns Save into Submit; Submit finishes through the delegate only after the server
  // answers.
  if (mission_) {
    navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
        L("Submit"), [this] { submit(); }, ui::ButtonStyle::kDone);
  } else {
    navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
        L("Save"), [this] { save(); }, ui::ButtonStyle::kDone);
  }
  navigationItem().leftBarButtonItem = ui::BarButtonItem::button(L("Cancel"), [this] { cancel(); });
  navigationItem().backTitle = L("Back");
  tableView_ =
      view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  tableView_->setDataSource(this);
  tableView_->setDelegate(this);
  tableView_->reloadData();
  updateBars();
}

void PanoramaLocalEditViewController::viewDidLayoutSubviews() {
  if (tableView_) tableView_->setFrame(view()->bounds());
}

void PanoramaLocalEditViewController::viewWillAppear(bool) {
  auto weak = weak_.get();
  // Observed through a weak pointer, so a notification arriving after destruction does nothing.
  keyboardObservation_ = ui::Keyboard::observe([weak](bool shown, double height) {
    if (auto* self = weak.get()) self->keyboardChanged(shown, height);
  });
  // A keyboard that is already up when the screen appears gets its inset at once, not only on its
  // next change.
  if (ui::Keyboard::isShown()) keyboardChanged(true, ui::Keyboard::height());
}

void PanoramaLocalEditViewController::viewWillDisappear(bool) {
  keyboardObservation_.reset();
  // Stops any slide in progress and drops the inset, so the table is full height when the screen
  // comes back.
  insetAnimation_.stop();
  if (tableView_) tableView_->setBottomInset(0);
}

void PanoramaLocalEditViewController::keyboardChanged(bool shown, double height) {
  if (!tableView_) return;
  // The keyboard covers the bottom of the window: room for it below the rows, growing and
  // shrinking with the keyboard's own slide, and the field being typed into scrolled above it.
  const double target = shown && height > 0 ? height + kKeyboardMargin : 0;
  const double from = tableView_->bottomInset();
  insetAnimation_.stop();
  // Already at the target: nothing to animate, only the focused field to reveal.
  if (from == target) {
    if (shown) scrollFocusedFieldIntoView();
    return;
  }
  auto& loop = platform::RunLoop::main();
  const auto start = loop.clock().monotonic();
  // Each 16 ms tick recomputes progress from the clock rather than counting ticks, so late ticks
  // do not lengthen the slide, and the last tick lands exactly on the target.
  insetAnimation_.start(kInsetStep, [this, &loop, start, from, target, shown] {
    const double elapsed = std::chrono::duration<double>(loop.clock().monotonic() - start).count();
    const double t = std::min(1.0, elapsed / kKeyboardSlideSeconds);
    // Example: a 300-point keyboard gives a target of 320; from 0, at 0.125 s t is 0.5, eased is
    // 0.75 and the inset is 240.
    const double eased = 1 - (1 - t) * (1 - t);  // fast first, settling: as the keyboard moves
    tableView_->setBottomInset(t >= 1 ? target : from + (target - from) * eased);
    if (t < 1) return;
    insetAnimation_.stop();
    // The field is revealed only once the inset is final, so the visible height used there is the
    // real one.
    if (shown) scrollFocusedFieldIntoView();
  });
}

void PanoramaLocalEditViewController::scrollFocusedFieldIntoView() {
  // Looks for the focused field among the visible rows, trying the description tag before the
  // title tag in each cell.
  for (ui::TableViewCell* cell : tableView_->visibleCells()) {
    auto* field = dynamic_cast<ui::TextField*>(cell->contentView()->viewWithTag(kDescTag));
    if (!field) field = dynamic_cast<ui::TextField*>(cell->contentView()->viewWithTag(kTitleTag));
    if (!field || !field->isFirstResponder()) continue;
    const ui::Rect r = cell->frame();
    // Example: a 600-high table with a 320 inset leaves 280 visible; a description row at y 200,
    // 96 high, ends at 296, so from offset 0 the table scrolls to 16. Fields above the visible
    // area are left alone.
    const double visible = tableView_->frame().height - tableView_->bottomInset();
    if (r.y + r.height > tableView_->contentOffset() + visible) {
      tableView_->setContentOffset(r.y + r.height - visible);
    }
  }
}

PanoramaLocalEditViewController::Section PanoramaLocalEditViewController::sectionAt(
    int section) const {
  // Type 0 maps indexes 0, 1, 2 straight onto the enum, so the enum's order must match the table's
  // sections; type 1 has only info and tags.
  if (editType_ == 0) return static_cast<Section>(section);
  return section == 0 ? Section::kInfo : Section::kTags;
}

std::vector<store::Tag*> PanoramaLocalEditViewController::sortedTags() const {
  // Tags are ordered by title, a missing title sorting as empty; row indexes here and in
  // didSelectRowAtIndexPath depend on this same order.
  auto tags = panorama_ ? panorama_->tags() : std::vector<store::Tag*>{};
  std::sort(tags.begin(), tags.end(), [](store::Tag* a, store::Tag* b) {
    return a->title().value_or("") < b->title().value_or("");
  });
  return tags;
}

int PanoramaLocalEditViewController::numberOfSections(ui::TableView&) {
  return editType_ == 0 ? 3 : 2;
}

int PanoramaLocalEditViewController::numberOfRowsInSection(ui::TableView&, int section) {
  switch (sectionAt(section)) {
    case Section::kSwitch:
      return 1;
    case Section::kInfo:
      return 2;
    case Section::kTags:
      // One row per tag plus a last "Add tags" row: two tags take rows 0 and 1, and row 2 adds.
      return static_cast<int>(sortedTags().size()) + 1;
  }
  return 0;
}

std::string PanoramaLocalEditViewController::titleForHeaderInSection(ui::TableView&, int section) {
  switch (sectionAt(section)) {
    case Section::kInfo:
      return L("Info");
    case Section::kTags:
      return L("Tags");
    default:
      return {};
  }
}

double PanoramaLocalEditViewController::heightForRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  return sectionAt(p.section) == Section::kInfo && p.row == 1 ? kDescHeight : 44;
}

std::unique_ptr<ui::TableViewCell> PanoramaLocalEditViewController::cellForRowAtIndexPath(
    ui::TableView& table, ui::IndexPath p) {
  const double width = table.frame().width;
  switch (sectionAt(p.section)) {
    case Section::kSwitch: {
      auto cell = std::make_unique<ui::TableViewCell>();
      cell->setFrame({0, 0, width, 44});
      cell->textLabel()->setText(L("Upload to Kelvora"));
      cell->layoutSubviews();
      // The label is sized after layoutSubviews and ends 86 points from the right, clearing the
      // switch placed at width - 70.
      cell->textLabel()->setFrame({14, 0, width - 100, 44});
      auto* sw =
          cell->contentView()->add(std::make_unique<ui::Switch>(ui::Rect{width - 70, 8, 52, 28}));
      sw->setOn(automaticPublish_);
      sw->setIdentifier("uploadSwitch");
      // The switch changes only automaticPublish_; the panorama gets the choice in save().
      sw->addTarget(ui::ControlEvent::kValueChanged, [this](ui::Control& c) {
        automaticPublish_ = static_cast<ui::Switch&>(c).isOn();
      });
      return cell;
    }
    case Section::kInfo: {
      auto field = std::make_unique<ui::TextField>();
      field->setAutocapitalization(ui::Autocapitalization::kSentences);
      field->setAutocorrection(false);
      // The weak delegate means the field calls textFieldDidEndEditing and textFieldShouldReturn
      // only while this screen exists.
      field->setDelegate(weak_.get());
      if (p.row == 0) {
        field->setTag(kTitleTag);
        field->setPlaceholder(L("Title"));
        field->setText(panorama_ ? panorama_->title().value_or("") : "");
        // Return on the title shows Next and moves focus to the description (see
        // textFieldShouldReturn).
        field->setReturnKeyType(ui::ReturnKeyType::kNext);
        return fieldCell(width, 44, std::move(field));
      }
      field->setTag(kDescTag);
      field->setMultiline(true);
      field->setPlaceholder(L("Short description"));
      field->setText(panorama_ ? panorama_->desc().value_or("") : "");
      return fieldCell(width, kDescHeight, std::move(field));
    }
    case Section::kTags: {
      auto cell = std::make_unique<ui::TableViewCell>();
      cell->setFrame({0, 0, width, 44});
      auto tags = sortedTags();
      // Tags are re-read for each cell, so after reloadData the rows reflect adds and deletes; the
      // row past them is the add row.
      if (static_cast<std::size_t>(p.row) < tags.size()) {
        cell->textLabel()->setText(tags[static_cast<std::size_t>(p.row)]->title().value_or(""));
      } else {
        cell->textLabel()->setText(L("Add tags"));
        cell->textLabel()->setTextColor(ui::Color::white(0.4));
      }
      cell->setAccessoryType(ui::CellAccessory::kDisclosureIndicator);
      cell->layoutSubviews();
      return cell;
    }
  }
  return nullptr;
}

void PanoramaLocalEditViewController::textFieldDidEndEditing(ui::TextField& field) {
  if (!panorama_) return;
  auto value = textOrNone(field.text());
  // The panorama is written only when the value differs, so an untouched field changes nothing on
  // the object.
  if (field.tag() == kTitleTag && panorama_->title() != value) panorama_->setTitle(value);
  if (field.tag() == kDescTag && panorama_->desc() != value) panorama_->setDesc(value);
}

bool PanoramaLocalEditViewController::textFieldShouldReturn(ui::TextField& field) {
  if (field.tag() == kTitleTag && tableView_) {
    // Next: the focus moves on to the description (the keyboard stays up).
    const int section = editType_ == 0 ? 1 : 0;
    if (auto* cell = tableView_->cellForRowAtIndexPath({section, 1})) {
      if (auto* desc = dynamic_cast<ui::TextField*>(cell->contentView()->viewWithTag(kDescTag))) {
        desc->becomeFirstResponder();
        return true;
      }
    }
  }
  // The description cell is not on screen, or Return was pressed in the description: the keyboard
  // goes down.
  field.resignFirstResponder();
  return true;
}

void PanoramaLocalEditViewController::didSelectRowAtIndexPath(ui::TableView&, ui::IndexPath p) {
  if (sectionAt(p.section) != Section::kTags) return;
  // Ending editing first writes any title or description being typed to the panorama before the
  // tag screen covers this one.
  ui::TextField::endEditing();
  auto tags = sortedTags();
  std::unique_ptr<TagEditViewController> screen;
  // Insert type 1 edits the tapped tag, starting from its title; the add row opens an empty screen
  // with insert type 0.
  if (static_cast<std::size_t>(p.row) < tags.size()) {
    store::Tag* tag = tags[static_cast<std::size_t>(p.row)];
    screen = std::make_unique<TagEditViewController>(1, tag->title(), tag);
  } else {
    screen = std::make_unique<TagEditViewController>(0, std::nullopt);
  }
  screen->setDelegate(weak_.get());
  if (auto* nav = navigationController()) nav->pushViewController(std::move(screen), true);
}

store::Tag* PanoramaLocalEditViewController::tagWithTitle(const std::string& title) {
  // A tag belongs to one panorama: an equal tag of another panorama is not taken from it.
  auto found = store::Queries::tagsWithTitle(*context_, title);
  // A failed query counts as no match and a new tag is created. Example: "beach" on another
  // panorama yields a second "beach" tag for this one.
  if (found) {
    for (store::Tag* t : *found) {
      if (t->panorama() == panorama_) return t;
    }
  }
  store::Tag* tag = store::Tag::createNewManagedObjectInContext(*context_);
  tag->setTitle(title);
  return tag;
}

void PanoramaLocalEditViewController::tagEditViewControllerDidFinish(TagEditViewController& tags,
                                                                     int result) {
  if (!panorama_) return;
  // Result 1 with text: type 1 renames the tag in place, and type 0 finds or creates one and
  // attaches it. Result 2 removes the tag from the panorama and deletes it. Anything else leaves
  // the tag screen open and the table as it was.
  if (result == 1 && tags.tagString()) {
    if (tags.insertType() == 1 && tags.tag()) {
      tags.tag()->setTitle(tags.tagString());
    } else if (tags.insertType() == 0) {
      store::Tag* tag = tagWithTitle(*tags.tagString());
      tag->setPanorama(panorama_);
    }
  } else if (result == 2 && tags.tag()) {
    panorama_->removeTagsObject(tags.tag());
    context_->deleteObject(tags.tag());
  } else {
    return;
  }
  // Back to this screen, with rows rebuilt from the panorama's current tags.
  if (auto* nav = navigationController()) nav->popToViewController(this, true);
  if (tableView_) tableView_->reloadData();
}

void PanoramaLocalEditViewController::save() {
  // Pending text edits reach the panorama before its fields are read below.
  ui::TextField::endEditing();
  auto& analytics = platform::Analytics::shared();
  // Type 1 while signed in: the panorama goes to the sync manager, and one event is logged for
  // each field that changed since viewDidLoad.
  if (panorama_ && editType_ == 1) {
    auto* cm = collaborators_.credentialsManager;
    if (cm && cm->credentialsAvailable()) {
      if (auto* sync = collaborators_.syncManager) sync->updatePanorama(panorama_);
      // Logged unless a title exists and equals the one on entry, so a cleared title counts as
      // updated.
      if (!(panorama_->title() && panorama_->title() == originalTitle_)) {
        analytics.logEvent("PANORAMA-EDIT-TITLE-UPDATED");
      }
      if (!(panorama_->desc() && panorama_->desc() == originalDesc_)) {
        analytics.logEvent("PANORAMA-EDIT-DESCRIPTION-UPDATED");
      }
      std::set<std::string> now;
      for (auto* t : panorama_->tags()) now.insert(t->title().value_or(""));
      if (now != originalTags_) analytics.logEvent("PANORAMA-EDIT-TAGS-UPDATED");
    }
  } else if (panorama_ && editType_ == 0) {
    auto* cm = collaborators_.credentialsManager;
    // Type 0: choosing upload without credentials asks the sync manager to present sign-in when
    // needed.
    if (automaticPublish_ && !(cm && cm->credentialsAvailable()) && collaborators_.syncManager) {
      collaborators_.syncManager->setPresentCredentialsModallyIfNeeded(true);
    }
    panorama_->setAutomaticPublish(automaticPublish_);
    // The state follows the switch: -2 with upload, 1 without.
    panorama_->setState(automaticPublish_ ? -2 : 1);
    analytics.logEvent("PANORAMA-EDIT");
    // Logged only when the switch ends away from the app-wide default.
    if (collaborators_.applicationDefaults &&
        automaticPublish_ != collaborators_.applicationDefaults->automaticPublish()) {
      analytics.logEvent("PANORAMA-EDIT-AUTOMATIC-PUBLISH-CHANGED");
    }
    if (panorama_->title() && !panorama_->title()->empty()) {
      analytics.logEvent("PANORAMA-EDIT-TITLE-ADDED");
    }
    if (panorama_->desc() && !panorama_->desc()->empty()) {
      analytics.logEvent("PANORAMA-EDIT-DESCRIPTION-ADDED");
    }
    if (!panorama_->tags().empty()) analytics.logEvent("PANORAMA-EDIT-TAGS-ADDED");
  }
  // Both edit types finish as saved and dismissed.
  if (auto* d = delegate_.get()) d->panoramaLocalEditViewControllerDidFinish(*this, true, true);
}

void PanoramaLocalEditViewController::cancel() {
  ui::TextField::endEditing();
  // Cancel reports neither a save nor a dismissal.
  if (auto* d = delegate_.get()) d->panoramaLocalEditViewControllerDidFinish(*this, false, false);
}

void PanoramaLocalEditViewController::scoreViewControllerDidFinish() {
  // Reached after the score screen, or directly when there is none: dismissed but not saved, since
  // success already reported the save.
  if (auto* d = delegate_.get()) d->panoramaLocalEditViewControllerDidFinish(*this, false, true);
}

void PanoramaLocalEditViewController::submit() {
  ui::TextField::endEditing();
  // An overlay on screen means a submission is under way, so a second tap does nothing.
  if (!mission_ || !panorama_ || hud_) return;
  ui::View* over = navigationController() ? navigationController()->view() : view();
  hud_ =
      ui::ProgressHUD::showHUDAddedTo(over, L("Submitting"), ui::ProgressHUD::Mode::kDeterminate);
  // The overlay starts at the panorama's current progress, or 0 when it has none.
  hud_->setProgress(panorama_->progress().value_or(0));
  // The overlay follows the upload.
  submissionObservation_ = context_->notificationCenter().observe(
      store::kPanoramaDidChangeValueForKeyNotification,
      [this](const platform::Note& n) { panoramaChanged(n); }, panorama_);
  service::Credentials credentials;
  if (auto* cm = collaborators_.credentialsManager) {
    credentials = cm->credentials().value_or(service::Credentials{});
  }
  // Results come back through a weak pointer, so a screen closed in the meantime ignores them.
  auto weak = weak_.get();
  mission_->submitMissionWithPanorama(
      *panorama_, credentials,
      [weak](const MissionSubmissionResult& result) {
        if (auto* self = weak.get()) self->submissionSucceeded(result);
      },
      [weak](const service::ServiceError& error) {
        if (auto* self = weak.get()) self->submissionFailed(error);
      });
}

void PanoramaLocalEditViewController::panoramaChanged(const platform::Note& note) {
  if (!hud_ || !panorama_) return;
  const std::string key = platform::json::stringForKeyPath(note.userInfo, "key");
  // Progress counts only while the state is -1; any state other than -1 ends the overlay, whatever
  // the outcome.
  if (key == "progress" && panorama_->state() == -1) {
    hud_->setProgress(panorama_->progress().value_or(0));
  } else if (key == "state" && panorama_->state() != -1) {
    hud_->hide();
    hud_ = nullptr;
  }
}

store::Mission* PanoramaLocalEditViewController::newMissionWithOriginalMission(
    const RemoteMission& mission, std::int64_t missionId) {
  // First the mission's own completed record. Otherwise the stored mission with that id is used,
  // or one is created with the id and the current date when the query finds none or fails. It is
  // then titled and linked to the panorama.
  if (panorama_) {
    if (auto* recorded = mission.recordCompletedMission(*context_, *panorama_, missionId)) {
      return recorded;
    }
  }
  store::Mission* record = nullptr;
  if (auto found = store::Queries::missionsWithId(*context_, missionId); !found) {
    LOG(ERROR) << "Unresolved error " << found.error().message;
  } else if (!found->empty()) {
    record = found->front();
  }
  if (!record) {
    record = store::Mission::createNewManagedObjectInContext(*context_);
    record->setMissionId(missionId);
    record->setDateCreated(std::chrono::system_clock::now());
  }
  record->setTitle(mission.title());
  if (panorama_) record->addPanoramasObject(panorama_);
  return record;
}

void PanoramaLocalEditViewController::submissionSucceeded(const MissionSubmissionResult& result) {
  // The record is made in this screen's context before the delegate hears save=true, so the
  // delegate's save includes it.
  newMissionWithOriginalMission(*mission_, result.missionId);
  // Keep what the finishing may release.
  auto mission = mission_;
  auto* game = collaborators_.gameManager;
  // Reported as saved but not dismissed, leaving the screen up for the score.
  if (auto* d = delegate_.get()) d->panoramaLocalEditViewControllerDidFinish(*this, true, false);
  submissionObservation_.reset();
  if (hud_) {
    hud_->hide();
    hud_ = nullptr;
  }
  std::unique_ptr<ui::ViewController> score = mission->makeScoreScreen(result, *this);
  // Without a score screen or a navigation controller, the flow skips straight to the finish at
  // the end.
  const bool scoreShown = score && navigationController();
  if (scoreShown) navigationController()->pushViewController(std::move(score), true);
  if (game) {
    // The ranking always goes to the game manager; a reward goes only when the result carries one.
    game->handleScore(result.ranking);
    if (!result.reward.is_null()) game->handleReward(result.reward);
  }
  // Without a score screen the submission is over now (this screen may go with it).
  if (!scoreShown) scoreViewControllerDidFinish();
}

void PanoramaLocalEditViewController::submissionFailed(const service::ServiceError& error) {
  // The overlay and the observation end as on success. The error goes to the error manager, and
  // with hud_ cleared Submit can be tapped again.
  submissionObservation_.reset();
  if (hud_) {
    hud_->hide();
    hud_ = nullptr;
  }
  if (auto* errors = collaborators_.errorManager) errors->handleError(error);
}

// --- Tag screen -----------------------------------------------------------------------------

TagEditViewController::TagEditViewController(int insertType, std::optional<std::string> tagString,
                                             store::Tag* tag)
    : insertType_(insertType), tagString_(std::move(tagString)), tag_(tag) {}

TagEditViewController::~TagEditViewController() {
  // Cancels any empty-field alert still posted for this screen, so it cannot appear after the
  // screen is gone.
  platform::RunLoop::main().cancelTasksFor(this);
  if (tableView_) tableView_->setDataSource(nullptr);
}

void TagEditViewController::viewDidLoad() {
  navigationItem().title = upper(L("Add tag"));
  navigationItem().rightBarButtonItem = ui::BarButtonItem::button(
      L("Done"), [this] { done(); }, ui::ButtonStyle::kDone);
  tableView_ =
      view()->add(std::make_unique<ui::TableView>(view()->bounds(), ui::TableStyle::kGrouped));
  tableView_->setDataSource(this);
  // Only an existing tag (insert type 1) gets the Delete Tag footer.
  if (insertType_ == 1) {
    auto footer = std::make_unique<ui::View>(ui::Rect{0, 0, view()->bounds().width, 70});
    auto* del = footer->add(std::make_unique<ui::Button>(
        ui::Rect{14, 16, view()->bounds().width - 28, 44}, L("Delete Tag")));
    del->setStyle(ui::ButtonStyle::kDestructive);
    del->addTarget(ui::ControlEvent::kTouchUpInside, [this](ui::Control&) { deleteTag(); });
    tableView_->setTableFooterView(std::move(footer));
  }
  tableView_->reloadData();
  updateBars();
}

void TagEditViewController::viewDidLayoutSubviews() {
  if (tableView_) tableView_->setFrame(view()->bounds());
}

void TagEditViewController::viewDidAppear(bool) {
  if (!tableView_) return;
  // Focuses the single field once the screen is on screen, bringing the keyboard up.
  if (auto* cell = tableView_->cellForRowAtIndexPath({0, 0})) {
    if (auto* field = dynamic_cast<ui::TextField*>(cell->contentView()->viewWithTag(7))) {
      field->becomeFirstResponder();
    }
  }
}

std::unique_ptr<ui::TableViewCell> TagEditViewController::cellForRowAtIndexPath(ui::TableView& t,
                                                                                ui::IndexPath) {
  auto field = std::make_unique<ui::TextField>();
  // Tag 7 is how viewDidAppear finds this field again.
  field->setTag(7);
  field->setText(tagString_.value_or(""));
  field->setPlaceholder(L("Tag"));
  field->setAutocapitalization(ui::Autocapitalization::kSentences);
  field->setAutocorrection(false);
  field->setReturnKeyType(ui::ReturnKeyType::kDone);
  field->setDelegate(weak_.get());
  auto cell = fieldCell(t.frame().width, 44, std::move(field));
  return cell;
}

void TagEditViewController::textFieldDidEndEditing(ui::TextField& field) {
  // Keeps the text whether the user leaves the field or presses Done.
  tagString_ = textOrNone(field.text());
}

bool TagEditViewController::textFieldShouldReturn(ui::TextField& field) {
  tagString_ = textOrNone(field.text());
  done();
  return true;
}

void TagEditViewController::done() {
  // A field still being edited reports its text first, so the check reads its latest value.
  ui::TextField::endEditing();
  // Missing or empty text: an alert is posted on the main loop, tied to this screen, and the
  // screen stays open.
  if (!tagString_ || tagString_->empty()) {
    platform::RunLoop::main().post(
        [] {
          ui::AlertView::create(L("Empty field"), L("Please fill in all required fields!"), nullptr,
                                L("OK"))
              ->show();
        },
        this);
    return;
  }
  // Result 1: the delegate reads tagString(), insertType() and tag() back from this screen.
  if (auto* d = delegate_.get()) d->tagEditViewControllerDidFinish(*this, 1);
}

void TagEditViewController::deleteTag() {
  // Result 2: the delegate removes tag() from the panorama and deletes it.
  if (auto* d = delegate_.get()) d->tagEditViewControllerDidFinish(*this, 2);
}

}  // namespace kv::screens
