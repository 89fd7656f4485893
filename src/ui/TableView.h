// TableView: the toolkit's list (the phone platform's table view): sections of rows fed by a data
// source, sized and answered by a delegate, with section headers and footers, plain or grouped
// style, a scroll offset, editing and swipe-to-delete. Only the rows inside the visible area
// exist as cells (made by the data source when they scroll in), so a list of ten thousand rows
// costs ten thousand height queries and a screenful of cells.
//
// A swipe on a row reveals its menu: the buttons the cell carries (setSwipeButtons) or, for a
// row the data source lets edit, one "Delete" button that commits the deletion. One row is
// revealed at a time; scrolling closes it.
//
// Lives on the main thread. The data source and delegate are not owned and must outlive the
// table or be cleared.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/Controls.h"

namespace kv::ui {

struct IndexPath {
  int section = 0;
  int row = 0;
  bool operator==(const IndexPath&) const = default;
  auto operator<=>(const IndexPath&) const = default;
};

enum class CellAccessory { kNone, kDisclosureIndicator, kDetailDisclosureButton, kCheckmark };
enum class CellStyle { kDefault, kValue1, kSubtitle };

class TableViewCell : public View {
 public:
  explicit TableViewCell(CellStyle style = CellStyle::kDefault, std::string reuseIdentifier = {});
  const char* kind() const override { return "TableViewCell"; }

  const std::string& reuseIdentifier() const { return reuseId_; }
  CellStyle style() const { return style_; }
  // The row's content; the swipe menu lies under it.
  View* contentView() const { return content_; }
  Label* textLabel();
  Label* detailTextLabel();
  ImageView* imageView();
  CellAccessory accessoryType() const { return accessory_; }
  void setAccessoryType(CellAccessory a) { accessory_ = a; }
  // The button drawn for kDetailDisclosureButton (the table routes its taps to the delegate).
  Button* accessoryButton() const { return accessoryButton_; }

  // Buttons revealed by a swipe, left to right; each shares the row's width equally.
  void setSwipeButtons(std::vector<std::unique_ptr<Button>> buttons);
  const std::vector<Button*>& swipeButtons() const { return swipeButtons_; }
  bool isRevealed() const { return revealed_; }
  void setRevealed(bool r);
  // The short nudge that hints at the hidden menu (a test can see it was played).
  void bump() { ++bumps_; }
  int bumpCount() const { return bumps_; }

  void layoutSubviews() override;

 private:
  CellStyle style_;
  std::string reuseId_;
  View* content_ = nullptr;
  View* back_ = nullptr;
  Label* text_ = nullptr;
  Label* detail_ = nullptr;
  ImageView* image_ = nullptr;
  Button* accessoryButton_ = nullptr;
  CellAccessory accessory_ = CellAccessory::kNone;
  std::vector<Button*> swipeButtons_;
  bool revealed_ = false;
  int bumps_ = 0;
};

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView& /*table*/) { return 1; }
  virtual int numberOfRowsInSection(TableView& table, int section) = 0;
  virtual std::unique_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table,
                                                               IndexPath indexPath) = 0;
  virtual std::string titleForHeaderInSection(TableView& /*table*/, int /*section*/) { return {}; }
  virtual std::string titleForFooterInSection(TableView& /*table*/, int /*section*/) { return {}; }
  // Rows that may be deleted by a swipe or in editing mode.
  virtual bool canEditRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {
    return false;
  }
  virtual void commitDeleteForRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {}
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual double heightForRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {
    return 44;
  }
  // Defaults: 30 points when the section has a header title (grouped: 44), else 0 (grouped: 10).
  virtual std::optional<double> heightForHeaderInSection(TableView& /*table*/, int /*section*/) {
    return std::nullopt;
  }
  virtual std::unique_ptr<View> viewForFooterInSection(TableView& /*table*/, int /*section*/) {
    return nullptr;
  }
  virtual double heightForFooterInSection(TableView& /*table*/, int /*section*/) { return 0; }
  virtual void didSelectRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {}
  virtual void accessoryButtonTappedForRowWithIndexPath(TableView& /*table*/,
                                                        IndexPath /*indexPath*/) {}
  virtual void didTapHeaderInSection(TableView& /*table*/, int /*section*/) {}
  // A row's swipe menu opened.
  virtual void didRevealRowAtIndexPath(TableView& /*table*/, IndexPath /*indexPath*/) {}
  // The user started to scroll.
  virtual void willBeginDragging(TableView& /*table*/) {}
};

enum class TableStyle { kPlain, kGrouped };

class TableView : public View {
 public:
  explicit TableView(Rect frame = {}, TableStyle style = TableStyle::kPlain);
  const char* kind() const override { return "TableView"; }

  TableStyle style() const { return style_; }
  void setDataSource(TableViewDataSource* d) { dataSource_ = d; }
  void setDelegate(TableViewDelegate* d) { delegate_ = d; }
  // A view above the first section / below the last (owned; its height is kept).
  void setTableHeaderView(std::unique_ptr<View> v);
  void setTableFooterView(std::unique_ptr<View> v);
  View* tableFooterView() const { return footer_; }

  // Asks the data source again and rebuilds the visible cells.
  void reloadData();
  // Row changes: the data source already reflects them; the table re-reads its shape.
  // Between beginUpdates and endUpdates the work is done once, at the end.
  void beginUpdates() { ++updateDepth_; }
  void endUpdates();
  void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths);
  void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths);
  void reloadSections() { reloadData(); }
  // Counts of row animations requested (for tests of what a list asked its table to do).
  int insertedRowCount() const { return inserted_; }
  int deletedRowCount() const { return deleted_; }

  int numberOfSections() const { return static_cast<int>(sections_.size()); }
  int numberOfRowsInSection(int section) const;
  int totalRowCount() const;
  Rect rectForRowAtIndexPath(IndexPath p) const;
  // The cell of a visible row, or nullptr.
  TableViewCell* cellForRowAtIndexPath(IndexPath p) const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::vector<TableViewCell*> visibleCells() const;
  // The index path of the row under a point in the table's coordinates.
  std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;

  double contentOffset() const { return offset_; }
  void setContentOffset(double y);
  double contentHeight() const { return contentHeight_; }
  // Extra scrollable space below the content (the keyboard's inset).
  double bottomInset() const { return bottomInset_; }
  void setBottomInset(double inset);
  void scrollToRowAtIndexPath(IndexPath p);
  void scrollToTop() { setContentOffset(0); }

  bool isEditing() const { return editing_; }
  void setEditing(bool e);
  // The row whose swipe menu is open, if any.
  std::optional<IndexPath> revealedRow() const { return revealed_; }
  void revealRowAtIndexPath(IndexPath p);
  void closeRevealedRow();

  bool handleTap(Point p) override;
  bool handleSwipe(Point p, double dx) override;
  bool handleScroll(Point p, double dy) override;
  void layoutSubviews() override;

 private:
  struct Section {
    double headerTop = 0, headerHeight = 0;
    std::string header, footer;
    double rowsTop = 0;
    std::vector<double> rowTops;  // relative to rowsTop; one extra entry: the end
    double footerTop = 0, footerHeight = 0;
  };
  void computeGeometry();
  void layoutVisible();
  TableViewCell* makeCell(IndexPath p);

  TableStyle style_;
  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* delegate_ = nullptr;
  std::vector<Section> sections_;
  View* header_ = nullptr;
  View* footer_ = nullptr;
  View* content_ = nullptr;  // holds cells and section views; moved by the offset
  std::map<IndexPath, TableViewCell*> cells_;
  std::vector<View*> sectionViews_;
  std::optional<IndexPath> revealed_;
  double offset_ = 0, contentHeight_ = 0, bottomInset_ = 0;
  int updateDepth_ = 0;
  bool pendingReload_ = false;
  bool editing_ = false;
  int inserted_ = 0, deleted_ = 0;
};

}  // namespace kv::ui
