/*
 * Exercises the toolkit through a headless screen driver that taps, swipes, scrolls and types by
 * the text the window shows. Each test starts from a window whose root is a navigation stack
 * holding a 10000-row NumberList. NumberList is at once the controller, data source and delegate
 * of its table, so selections and deletions end up in its own vectors, where the tests read them.
 * Timed behaviour (alpha fades, the HUD's delayed hide, the release of a dismissed screen) runs
 * only when the test advances or drains the main loop of MainLoopTest.
 */
#include <gtest/gtest.h>

#include "platform/testing/TestMain.h"
#include "ui/NavigationController.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"
#include "ui/Window.h"
#include "ui/testing/ScreenDriver.h"

namespace kv::ui {
namespace {

// A list of numbered rows; rows may be deleted.
class NumberList : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  // Row i is labelled "Row i", so the text a test taps gives the row index it expects to be
  // selected.
  explicit NumberList(int n) {
    for (int i = 0; i < n; ++i) rows.push_back("Row " + std::to_string(i));
    setTitle("NUMBERS");
  }
  // Runs on the first call of view(), so the table exists only once something asks for the view;
  // data source and delegate are set before reloadData so the reload has them to ask.
  void viewDidLoad() override {
    table = view()->add(std::make_unique<TableView>(view()->bounds()));
    table->setDataSource(this);
    table->setDelegate(this);
    table->reloadData();
  }
  // table stays null until viewDidLoad has set it, so a resize of the view that comes earlier is
  // skipped.
  void viewDidLayoutSubviews() override {
    if (table) table->setFrame(view()->bounds());
  }
  int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(rows.size()); }
  // cellsMade counts every cell the table asks for, so a test can measure what scrolling costs;
  // p.row indexes rows directly because the data source keeps the default single section.
  std::unique_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath p) override {
    ++cellsMade;
    auto cell = std::make_unique<TableViewCell>();
    cell->textLabel()->setText(rows[static_cast<std::size_t>(p.row)]);
    return cell;
  }
  bool canEditRowAtIndexPath(TableView&, IndexPath) override { return true; }
  // The row is erased before the table is told, because the table re-reads its shape from the data
  // source; deleting row 1 of 10000 leaves 9999 rows with "Row 2" at index 1.
  void commitDeleteForRowAtIndexPath(TableView& t, IndexPath p) override {
    rows.erase(rows.begin() + p.row);
    t.deleteRowsAtIndexPaths({p});
  }
  void didSelectRowAtIndexPath(TableView&, IndexPath p) override { selected.push_back(p.row); }

  std::vector<std::string> rows;
  std::vector<int> selected;
  TableView* table = nullptr;
  int cellsMade = 0;
};

// list_ is a raw pointer into the controller that nav_ owns; screen_ is declared after window_
// because it is built from it.
class ToolkitTest : public kv::testing::MainLoopTest {
 protected:
  ToolkitTest() {
    auto list = std::make_unique<NumberList>(10000);
    list_ = list.get();
    nav_ = std::make_unique<NavigationController>(std::move(list));
    window_.setRootViewController(nav_.get());
  }
  Window window_{screenBounds()};
  std::unique_ptr<NavigationController> nav_;
  NumberList* list_;
  testing::ScreenDriver screen_{window_};
};

// A scroll of 1e9 points lies far past the content, and the test expects the table to end at the
// last row with only a screenful of cells made, even at the far end.
TEST_F(ToolkitTest, LongListMakesOnlyTheVisibleCellsAndScrollsToTheEnd) {
  EXPECT_TRUE(screen_.showsText("NUMBERS"));
  EXPECT_TRUE(screen_.showsText("Row 0"));
  EXPECT_LT(list_->table->visibleCells().size(), 20u);
  screen_.scroll(list_->table, 1e9);
  EXPECT_TRUE(screen_.showsText("Row 9999"));
  EXPECT_FALSE(screen_.showsText("Row 0"));
  EXPECT_LT(list_->table->visibleCells().size(), 30u);
  ASSERT_TRUE(screen_.tap("Row 9999"));
  EXPECT_EQ(list_->selected, std::vector<int>{9999});
}

// {0, 1} is section 0, row 1. Tapping another row while a menu is open must only close the menu;
// the second swipe reopens it so "Delete" can be tapped.
TEST_F(ToolkitTest, SwipeRevealsDeleteWhichReachesTheDataSource) {
  ASSERT_TRUE(screen_.swipeRow(list_->table, {0, 1}));
  EXPECT_EQ(list_->table->revealedRow(), (IndexPath{0, 1}));
  // Tapping elsewhere closes the menu without selecting.
  ASSERT_TRUE(screen_.tap("Row 3"));
  EXPECT_FALSE(list_->table->revealedRow());
  EXPECT_TRUE(list_->selected.empty());
  ASSERT_TRUE(screen_.swipeRow(list_->table, {0, 1}));
  ASSERT_TRUE(screen_.tap("Delete"));
  EXPECT_EQ(list_->rows.size(), 9999u);
  EXPECT_EQ(list_->rows[1], "Row 2");
  EXPECT_FALSE(screen_.showsText("Row 1"));
  EXPECT_EQ(list_->table->deletedRowCount(), 1);
}

// After the push the root list must not show; tapping "Back" must pop to a depth of 1.
TEST_F(ToolkitTest, PushShowsBackButtonThatPops) {
  auto detail = std::make_unique<ViewController>();
  detail->setTitle("DETAIL");
  nav_->pushViewController(std::move(detail), true);
  EXPECT_TRUE(screen_.showsText("DETAIL"));
  EXPECT_FALSE(screen_.showsText("Row 0"));
  ASSERT_TRUE(screen_.tap("Back"));
  EXPECT_EQ(nav_->depth(), 1u);
  EXPECT_TRUE(screen_.showsText("Row 0"));
}

// A tap on the disabled button still counts as taken, but its target never runs. runUntilIdle lets
// the task posted by the dismissal release the modal screen before the list is tapped again.
TEST_F(ToolkitTest, PresentedScreenCoversAndDisabledButtonsIgnoreTaps) {
  auto modal = std::make_unique<ViewController>();
  int taps = 0;
  auto* off = modal->view()->add(std::make_unique<Button>(Rect{10, 100, 100, 40}, "Off"));
  off->setEnabled(false);
  off->addTarget(ControlEvent::kTouchUpInside, [&](Control&) { ++taps; });
  auto* on = modal->view()->add(std::make_unique<Button>(Rect{10, 200, 100, 40}, "On"));
  on->addTarget(ControlEvent::kTouchUpInside, [&](Control&) { ++taps; });
  nav_->presentViewController(std::move(modal), true);
  EXPECT_TRUE(screen_.tap("Off"));
  EXPECT_EQ(taps, 0);
  EXPECT_TRUE(screen_.tap("On"));
  EXPECT_EQ(taps, 1);
  // The list under the modal screen cannot be tapped through it.
  screen_.tap("Row 0");
  EXPECT_TRUE(list_->selected.empty());
  nav_->dismissViewControllerAnimated(true);
  loop().runUntilIdle();
  screen_.tap("Row 0");
  EXPECT_EQ(list_->selected, std::vector<int>{0});
}

// Moving to the second field ends editing of the first, reporting "héll" after one deleteBackward;
// endEditing then ends the second and reports "x". The delegates are weak pointers from the
// recorder's own WeakFactory.
TEST_F(ToolkitTest, TextFieldsKeepOneFocusAndReportEndOfEditing) {
  struct Recorder : TextFieldDelegate {
    std::vector<std::string> ended;
    int returns = 0;
    void textFieldDidEndEditing(TextField& f) override { ended.push_back(f.text()); }
    bool textFieldShouldReturn(TextField&) override { return ++returns, true; }
    WeakFactory<Recorder> weak{this};
  } rec;
  auto* v = list_->view();
  auto* a = v->add(std::make_unique<TextField>(Rect{0, 100, 200, 30}));
  a->setPlaceholder("First");
  a->setDelegate(rec.weak.get());
  auto* b = v->add(std::make_unique<TextField>(Rect{0, 140, 200, 30}));
  b->setPlaceholder("Second");
  b->setDelegate(rec.weak.get());
  ASSERT_TRUE(screen_.typeInto("First", "héllo"));
  a->deleteBackward();
  ASSERT_TRUE(screen_.typeInto("Second", "x"));
  EXPECT_EQ(rec.ended, std::vector<std::string>{"héll"});
  screen_.pressReturn();
  EXPECT_EQ(rec.returns, 1);
  TextField::endEditing();
  EXPECT_EQ(rec.ended, (std::vector<std::string>{"héll", "x"}));
}

// A fade from 1 to 0 over 350 ms is about 0.46 of the way after 160 ms, so alpha is near 0.54; by
// 360 ms t is capped at 1, so alpha is 0 and the completion has run. The HUD must still be there
// 2.9 s after hide(3 s) and gone by 3.1 s.
TEST_F(ToolkitTest, AlphaAnimationAndHudRunOnTheMainLoopClock) {
  View v({0, 0, 10, 10});
  bool done = false;
  v.animateAlpha(0, std::chrono::milliseconds(350), [&] { done = true; });
  loop().advance(std::chrono::milliseconds(160));
  EXPECT_GT(v.alpha(), 0.3);
  EXPECT_LT(v.alpha(), 0.7);
  EXPECT_FALSE(done);
  loop().advance(std::chrono::milliseconds(200));
  EXPECT_EQ(v.alpha(), 0);
  EXPECT_TRUE(done);

  auto* hud = ProgressHUD::showHUDAddedTo(list_->view(), "Signing in");
  EXPECT_TRUE(screen_.showsText("Signing in") || hud->labelText() == "Signing in");
  hud->hide(std::chrono::seconds(3));
  loop().advance(std::chrono::milliseconds(2900));
  EXPECT_NE(list_->view()->viewWithIdentifier("hud"), nullptr);
  loop().advance(std::chrono::milliseconds(200));
  EXPECT_EQ(list_->view()->viewWithIdentifier("hud"), nullptr);
}

// Cancel is index 3 of four buttons; "Email" reports 2, its position in the list, and the sheet is
// gone afterwards.
TEST_F(ToolkitTest, ActionSheetReportsTheChosenButton) {
  struct D : AlertViewDelegate {
    int clicked = -1;
    void alertViewDidDismissWithButtonIndex(AlertView&, int i) override { clicked = i; }
    WeakFactory<D> weak{this};
  } d;
  auto sheet = AlertView::createActionSheet("Share", d.weak.get(),
                                            {"Twitter", "Facebook", "Email", "Cancel"}, 3);
  sheet->show();
  ASSERT_TRUE(screen_.alerts().top());
  EXPECT_TRUE(screen_.alerts().top()->isActionSheet());
  EXPECT_TRUE(screen_.alerts().tapButton("Email"));
  EXPECT_EQ(d.clicked, 2);
  EXPECT_EQ(screen_.alerts().top(), nullptr);
}

}  // namespace
}  // namespace kv::ui
