/*
 * Lays out a sectioned list. computeGeometry asks the data source and delegate for section titles
 * and heights, and keeps the running top of each row per section; row rectangles, hit tests and
 * the visible range are then found by binary search over those tops. Cells exist only for rows
 * inside the scrolled window: layoutVisible creates them through the data source and drops those
 * that leave, while reloadData and layoutSubviews discard every cell and section view and rebuild.
 * Each TableViewCell keeps its swipe buttons on a back view under a content view, which slides
 * aside when the row is revealed, and revealed_ tracks the one revealed row.
 */
#include "ui/TableView.h"

#include <algorithm>

namespace kv::ui {
namespace {
constexpr double kAccessoryWidth = 34;
constexpr double kPadding = 12;
// Tag set on the Delete button that makeCell adds to editable rows.
constexpr int kDeleteButtonTag = -1000;
}  // namespace

TableViewCell::TableViewCell(CellStyle style, std::string reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), style_(style), reuseId_(std::move(reuseIdentifier)) {
  setBackgroundColor(Color::white(1));
  setClipsToBounds(true);
  // The back view is added before the content view, so it lies beneath it; the buttons show only
  // where the content has slid away.
  back_ = addSubview(std::make_unique<View>());
  back_->setHidden(true);
  content_ = addSubview(std::make_unique<View>());
  content_->setBackgroundColor(Color::white(1));
}

// Labels and the image view are created on first access inside the content view, so they slide
// with it; layoutSubviews places only those that exist.
Label* TableViewCell::textLabel() {
  if (!text_) {
    text_ = content_->add(std::make_unique<Label>());
    text_->setFont(Font::condensedBold(17));
  }
  return text_;
}

Label* TableViewCell::detailTextLabel() {
  if (!detail_) {
    detail_ = content_->add(std::make_unique<Label>());
    // Subtitle cells put a smaller 13-point detail under the title; value1 cells right-align it
    // beside the title.
    detail_->setFont(Font::system(style_ == CellStyle::kSubtitle ? 13 : 15));
    detail_->setTextColor(Color::white(0.45));
    if (style_ == CellStyle::kValue1) detail_->setAlignment(TextAlignment::kRight);
  }
  return detail_;
}

ImageView* TableViewCell::imageView() {
  if (!image_) image_ = content_->add(std::make_unique<ImageView>());
  return image_;
}

// Replaces any earlier buttons; swipeButtons_ keeps raw pointers to buttons that the back view now
// owns.
void TableViewCell::setSwipeButtons(std::vector<std::unique_ptr<Button>> buttons) {
  back_->removeAllSubviews();
  swipeButtons_.clear();
  for (auto& b : buttons) swipeButtons_.push_back(back_->add(std::move(b)));
  layoutSubviews();
}

void TableViewCell::setRevealed(bool r) {
  revealed_ = r;
  layoutSubviews();
}

void TableViewCell::layoutSubviews() {
  const Rect b = bounds();
  back_->setFrame(b);
  back_->setHidden(!revealed_);
  if (!swipeButtons_.empty()) {
    // Buttons first share the width evenly, e.g. a 320-wide cell with two buttons gives each 160.
    const double w = b.width / static_cast<double>(swipeButtons_.size());
    for (std::size_t i = 0; i < swipeButtons_.size(); ++i) {
      swipeButtons_[i]->setFrame({w * static_cast<double>(i), 0, w, b.height});
    }
  }
  // The content slides fully aside for a menu of several buttons, partly for one.
  double shift = 0;
  // Example: a 320-wide cell with one button shifts by min(90, 320) = 90; the button moves to x =
  // 230, 90 wide, and the content to x = -90. With two buttons the content moves right by the full
  // 320, off the cell.
  if (revealed_) shift = swipeButtons_.size() > 1 ? b.width : std::min(90.0, b.width);
  if (swipeButtons_.size() == 1 && revealed_) {
    swipeButtons_[0]->setFrame({b.width - shift, 0, shift, b.height});
  }
  content_->setFrame({swipeButtons_.size() == 1 ? -shift : shift, 0, b.width, b.height});

  // The accessory button is created the first time the cell is laid out with the detail disclosure
  // accessory; after that it is only hidden or shown.
  if (accessory_ == CellAccessory::kDetailDisclosureButton && !accessoryButton_) {
    accessoryButton_ = content_->add(std::make_unique<Button>());
    accessoryButton_->setStyle(ButtonStyle::kDisclosure);
    accessoryButton_->setIdentifier("accessory");
  }
  if (accessoryButton_) {
    accessoryButton_->setHidden(accessory_ != CellAccessory::kDetailDisclosureButton);
    accessoryButton_->setFrame({b.width - kAccessoryWidth - 4, (b.height - 30) / 2, 30, 30});
  }
  // Text stops 12 points from the right edge, or 40 when an accessory takes room.
  const double right =
      b.width - (accessory_ == CellAccessory::kNone ? kPadding : kAccessoryWidth + 6);
  double left = kPadding;
  if (image_ && image_->hasImage()) {
    const double side = b.height - 8;
    // Example: aspect-fill images get a 1.6 times wider frame, capped at a third of the cell, so a
    // 320 by 44 cell gives a 57.6 by 36 image at x = 12, and the text starts at 79.6.
    const double w = side * (image_->contentMode() == ContentMode::kAspectFill ? 1.6 : 1.0);
    image_->setFrame({kPadding, 4, std::min(w, b.width / 3), side});
    left = image_->frame().x + image_->frame().width + 10;
  }
  const double width = std::max(0.0, right - left);
  switch (style_) {
    case CellStyle::kDefault:
      if (text_) text_->setFrame({left, 0, width, b.height});
      break;
    case CellStyle::kValue1:
      // Value1 splits the space 40/60 between title and detail.
      if (text_) text_->setFrame({left, 0, width * 0.4, b.height});
      if (detail_) detail_->setFrame({left + width * 0.4, 0, width * 0.6, b.height});
      break;
    case CellStyle::kSubtitle: {
      // Subtitle stacks a 22-point and an 18-point line in a 40-point block, centred and at least
      // 2 points from the top; a 60-point cell puts it at y = 10.
      const double top = std::max(2.0, (b.height - 40) / 2);
      if (text_) text_->setFrame({left, top, width, 22});
      if (detail_) detail_->setFrame({left, top + 22, width, 18});
      break;
    }
  }
}

TableView::TableView(Rect frame, TableStyle style) : View(frame), style_(style) {
  setClipsToBounds(true);
  setBackgroundColor(style == TableStyle::kGrouped ? Color::white(0.93) : Color::white(1));
  content_ = addSubview(std::make_unique<View>());
}

void TableView::setTableHeaderView(std::unique_ptr<View> v) {
  if (header_) content_->removeSubview(header_);
  // A null view just clears the header; either way the whole table is rebuilt.
  header_ = v ? content_->addSubview(std::move(v)) : nullptr;
  reloadData();
}

void TableView::setTableFooterView(std::unique_ptr<View> v) {
  if (footer_) content_->removeSubview(footer_);
  footer_ = v ? content_->addSubview(std::move(v)) : nullptr;
  reloadData();
}

void TableView::reloadData() {
  // While updateDepth_ is above zero the reload is only marked pending; endUpdates reloads once
  // the depth is back to zero.
  if (updateDepth_ > 0) {
    pendingReload_ = true;
    return;
  }
  // Cells and section views are discarded rather than reused, and the revealed row is forgotten;
  // layoutVisible recreates them for the current window.
  for (auto& [p, cell] : cells_) content_->removeSubview(cell);
  cells_.clear();
  for (View* v : sectionViews_) content_->removeSubview(v);
  sectionViews_.clear();
  revealed_.reset();
  computeGeometry();
  // Re-applying the offset clamps it to the new content height, e.g. after rows are deleted.
  setContentOffset(offset_);
  layoutVisible();
}

void TableView::endUpdates() {
  // Extra calls leave the depth at zero, and every call at depth zero reloads.
  if (updateDepth_ > 0) --updateDepth_;
  if (updateDepth_ == 0) {
    pendingReload_ = false;
    reloadData();
  }
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths) {
  // Only the count of changed rows is recorded; the table itself is rebuilt wholesale from the
  // data source.
  inserted_ += static_cast<int>(paths.size());
  reloadData();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths) {
  deleted_ += static_cast<int>(paths.size());
  reloadData();
}

void TableView::computeGeometry() {
  sections_.clear();
  // Content runs from the table header down: each section is its header band, its rows, then its
  // footer band, with the table footer after the last section.
  double y = header_ ? header_->frame().height : 0;
  const double width = frame().width;
  if (header_) header_->setFrame({0, 0, width, header_->frame().height});
  const bool grouped = style_ == TableStyle::kGrouped;
  const int count = dataSource_ ? dataSource_->numberOfSections(*this) : 0;
  for (int s = 0; s < count; ++s) {
    Section sec;
    sec.header = dataSource_->titleForHeaderInSection(*this, s);
    sec.footer = dataSource_->titleForFooterInSection(*this, s);
    std::optional<double> hh =
        delegate_ ? delegate_->heightForHeaderInSection(*this, s) : std::nullopt;
    // Without a delegate height, a titled header is 26 points in plain style and 40 in grouped; an
    // untitled one is 0 plain and 10 grouped.
    sec.headerHeight = hh ? *hh : (sec.header.empty() ? (grouped ? 10 : 0) : (grouped ? 40 : 26));
    sec.headerTop = y;
    y += sec.headerHeight;
    sec.rowsTop = y;
    const int rows = dataSource_->numberOfRowsInSection(*this, s);
    // rowTops holds each row's top relative to rowsTop plus one closing entry, so three 44-point
    // rows give {0, 44, 88, 132}, and the last value is the section's row height.
    sec.rowTops.reserve(static_cast<std::size_t>(rows) + 1);
    double r = 0;
    for (int i = 0; i < rows; ++i) {
      sec.rowTops.push_back(r);
      r += delegate_ ? delegate_->heightForRowAtIndexPath(*this, {s, i}) : 44;
    }
    sec.rowTops.push_back(r);
    y += r;
    sec.footerTop = y;
    sec.footerHeight = delegate_ ? delegate_->heightForFooterInSection(*this, s) : 0;
    // A zero footer height becomes 36 when the section has a footer title.
    if (sec.footerHeight == 0 && !sec.footer.empty()) sec.footerHeight = 36;
    y += sec.footerHeight;
    sections_.push_back(std::move(sec));
  }
  if (footer_) {
    footer_->setFrame({0, y, width, footer_->frame().height});
    y += footer_->frame().height;
  }
  contentHeight_ = y;
  // The content view is at least as tall as the table, so a short or empty list still fills it.
  content_->setFrame({0, -offset_, width, std::max(y, frame().height)});
}

int TableView::numberOfRowsInSection(int section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  // Minus one for the closing entry of rowTops.
  return static_cast<int>(sections_[static_cast<std::size_t>(section)].rowTops.size()) - 1;
}

int TableView::totalRowCount() const {
  int n = 0;
  for (int s = 0; s < numberOfSections(); ++s) n += numberOfRowsInSection(s);
  return n;
}

Rect TableView::rectForRowAtIndexPath(IndexPath p) const {
  // Out-of-range paths give an empty rect; layoutVisible drops a row with that zero height.
  if (p.row < 0 || p.row >= numberOfRowsInSection(p.section)) return {};
  const Section& s = sections_[static_cast<std::size_t>(p.section)];
  const auto r = static_cast<std::size_t>(p.row);
  return {0, s.rowsTop + s.rowTops[r], frame().width, s.rowTops[r + 1] - s.rowTops[r]};
}

TableViewCell* TableView::cellForRowAtIndexPath(IndexPath p) const {
  auto it = cells_.find(p);
  return it == cells_.end() ? nullptr : it->second;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (const auto& [p, c] : cells_) out.push_back(p);
  return out;
}

std::vector<TableViewCell*> TableView::visibleCells() const {
  std::vector<TableViewCell*> out;
  for (const auto& [p, c] : cells_) out.push_back(c);
  return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  // Converts to content coordinates; points on headers, footers or below the last row find no row.
  const double y = p.y + offset_;
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    const double rel = y - sec.rowsTop;
    if (rel < 0 || rel >= sec.rowTops.back()) continue;
    // upper_bound finds the first top beyond rel, and the row is the one before it: rel = 50 in
    // {0, 44, 88, 132} finds 88, giving row 1.
    auto it = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end(), rel);
    return IndexPath{static_cast<int>(s), static_cast<int>(it - sec.rowTops.begin()) - 1};
  }
  return std::nullopt;
}

void TableView::setContentOffset(double y) {
  // Example: 500 points of content with a 60-point inset in a 400-point table allow offsets from 0
  // to 160.
  const double maxOffset = std::max(0.0, contentHeight_ + bottomInset_ - frame().height);
  offset_ = std::clamp(y, 0.0, maxOffset);
  content_->setFrame({0, -offset_, frame().width, std::max(contentHeight_, frame().height)});
  layoutVisible();
}

void TableView::setBottomInset(double inset) {
  bottomInset_ = inset;
  setContentOffset(offset_);
}

void TableView::scrollToRowAtIndexPath(IndexPath p) {
  const Rect r = rectForRowAtIndexPath(p);
  // Scrolls only as far as needed: a row above the window aligns to the top, one below it aligns
  // to the bottom, and a visible row leaves the offset as it is.
  if (r.y < offset_) {
    setContentOffset(r.y);
  } else if (r.y + r.height > offset_ + frame().height) {
    setContentOffset(r.y + r.height - frame().height);
  }
}

TableViewCell* TableView::makeCell(IndexPath p) {
  std::unique_ptr<TableViewCell> cell = dataSource_->cellForRowAtIndexPath(*this, p);
  if (!cell) cell = std::make_unique<TableViewCell>();
  // Editable rows get a default Delete button unless the data source's cell already carries its
  // own buttons.
  if (cell->swipeButtons().empty() && dataSource_->canEditRowAtIndexPath(*this, p)) {
    std::vector<std::unique_ptr<Button>> buttons;
    auto del = std::make_unique<Button>(Rect{}, "Delete");
    del->setStyle(ButtonStyle::kDestructive);
    del->setTag(kDeleteButtonTag);
    // Every reload recreates the cells, so the captured path stays the row this cell was made for.
    del->addTarget(ControlEvent::kTouchUpInside, [this, p](Control&) {
      closeRevealedRow();
      if (dataSource_) dataSource_->commitDeleteForRowAtIndexPath(*this, p);
    });
    buttons.push_back(std::move(del));
    cell->setSwipeButtons(std::move(buttons));
  }
  const Rect r = rectForRowAtIndexPath(p);
  TableViewCell* raw = content_->add(std::move(cell));
  raw->setFrame(r);
  // Layout must come before looking up the accessory button, because the cell creates that button
  // in layoutSubviews.
  raw->layoutSubviews();
  if (Button* accessory = raw->accessoryButton()) {
    accessory->addTarget(ControlEvent::kTouchUpInside, [this, p](Control&) {
      if (delegate_) delegate_->accessoryButtonTappedForRowWithIndexPath(*this, p);
    });
  }
  return raw;
}

void TableView::layoutVisible() {
  if (!dataSource_) return;
  const double top = offset_, bottom = offset_ + frame().height;
  // Drop cells that left the visible area.
  for (auto it = cells_.begin(); it != cells_.end();) {
    const Rect r = rectForRowAtIndexPath(it->first);
    // A stored path that no longer maps to a row has zero height and is dropped like an off-screen
    // row, clearing revealed_ if it was that row.
    if (r.height <= 0 || r.y + r.height <= top || r.y >= bottom) {
      if (revealed_ == it->first) revealed_.reset();
      content_->removeSubview(it->second);
      it = cells_.erase(it);
    } else {
      ++it;
    }
  }
  for (std::size_t s = 0; s < sections_.size(); ++s) {
    const Section& sec = sections_[s];
    const double rowsEnd = sec.rowsTop + sec.rowTops.back();
    if (rowsEnd <= top || sec.rowsTop >= bottom) continue;
    // The closing entry is left out of the search, and the row holding the window's top is the one
    // before the first top beyond it; the row is clamped to 0 when the section starts below the
    // window.
    auto first = std::upper_bound(sec.rowTops.begin(), sec.rowTops.end() - 1, top - sec.rowsTop);
    int row = std::max(0, static_cast<int>(first - sec.rowTops.begin()) - 1);
    const int rows = static_cast<int>(sec.rowTops.size()) - 1;
    for (; row < rows; ++row) {
      const double y = sec.rowsTop + sec.rowTops[static_cast<std::size_t>(row)];
      if (y >= bottom) break;
      IndexPath p{static_cast<int>(s), row};
      if (!cells_.count(p)) cells_[p] = makeCell(p);
    }
  }
  // Headers and footers are built once after each rebuild, for every section and not only the
  // visible ones, and they stay until the next reload or layout.
  if (sectionViews_.empty()) {
    const bool grouped = style_ == TableStyle::kGrouped;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
      const Section& sec = sections_[s];
      if (!sec.header.empty()) {
        auto label = std::make_unique<Label>(
            Rect{grouped ? 16.0 : 10.0, sec.headerTop, frame().width - 26, sec.headerHeight},
            sec.header);
        label->setFont(Font::condensedBold(grouped ? 17 : 15));
        label->setTextColor(grouped ? Color::white(0.3) : Color::white(1));
        label->setBackgroundColor(grouped ? std::nullopt
                                          : std::optional<Color>(Color::white(0.35)));
        // Plain headers are full-width bands; grouped ones are inset text with no background.
        if (!grouped) label->setFrame({0, sec.headerTop, frame().width, sec.headerHeight});
        label->setUserInteractionEnabled(true);
        // The tag carries the section index, so handleTap can report which header was tapped.
        label->setTag(static_cast<int>(s));
        label->setIdentifier("sectionHeader");
        sectionViews_.push_back(content_->addSubview(std::move(label)));
      }
      std::unique_ptr<View> footer =
          delegate_ ? delegate_->viewForFooterInSection(*this, static_cast<int>(s)) : nullptr;
      // A footer title with no view from the delegate becomes a centred label of as many lines as
      // it needs.
      if (!footer && !sec.footer.empty()) {
        auto label = std::make_unique<Label>(Rect{}, sec.footer);
        label->setFont(Font::system(13));
        label->setTextColor(Color::white(0.4));
        label->setAlignment(TextAlignment::kCenter);
        label->setNumberOfLines(0);
        footer = std::move(label);
      }
      if (footer) {
        footer->setFrame({10, sec.footerTop, frame().width - 20, sec.footerHeight});
        sectionViews_.push_back(content_->addSubview(std::move(footer)));
      }
    }
  }
}

void TableView::layoutSubviews() {
  // Geometry is recomputed first, so the clamp in setContentOffset and the cells it recreates use
  // the new sizes.
  computeGeometry();
  for (auto& [p, cell] : cells_) content_->removeSubview(cell);
  cells_.clear();
  for (View* v : sectionViews_) content_->removeSubview(v);
  sectionViews_.clear();
  setContentOffset(offset_);
}

void TableView::setEditing(bool e) {
  editing_ = e;
  if (!e) closeRevealedRow();
}

void TableView::revealRowAtIndexPath(IndexPath p) {
  if (revealed_ == p) return;
  closeRevealedRow();
  TableViewCell* cell = cellForRowAtIndexPath(p);
  if (!cell || cell->swipeButtons().empty()) return;
  cell->setRevealed(true);
  revealed_ = p;
  if (delegate_) delegate_->didRevealRowAtIndexPath(*this, p);
}

void TableView::closeRevealedRow() {
  if (!revealed_) return;
  if (TableViewCell* cell = cellForRowAtIndexPath(*revealed_)) cell->setRevealed(false);
  revealed_.reset();
}

bool TableView::handleTap(Point p) {
  // Taps that reach the table itself: a section header, a row, or empty space.
  const Point inContent{p.x, p.y + offset_};
  // Header frames are in content coordinates, hence the offset added above. The checks run in
  // order: a header first; then a tap off the rows does nothing; while a row is revealed a tap
  // only closes it; in editing, a tap reveals an editable row; otherwise the row is selected.
  for (View* v : sectionViews_) {
    if (v->identifier() == "sectionHeader" && v->frame().contains(inContent)) {
      if (delegate_) delegate_->didTapHeaderInSection(*this, v->tag());
      return true;
    }
  }
  std::optional<IndexPath> row = indexPathForRowAtPoint(p);
  if (!row) return true;
  if (revealed_) {
    closeRevealedRow();
    return true;
  }
  if (editing_ && dataSource_ && dataSource_->canEditRowAtIndexPath(*this, *row)) {
    revealRowAtIndexPath(*row);
    return true;
  }
  if (delegate_) delegate_->didSelectRowAtIndexPath(*this, *row);
  return true;
}

bool TableView::handleSwipe(Point p, double dx) {
  std::optional<IndexPath> row = indexPathForRowAtPoint(p);
  if (!row) return true;
  // A leftward swipe, or any swipe with nothing revealed, reveals the row under the point; a
  // rightward swipe while a row is revealed closes it.
  if (dx < 0 || !revealed_) {
    revealRowAtIndexPath(*row);
  } else {
    closeRevealedRow();
  }
  return true;
}

bool TableView::handleScroll(Point /*p*/, double dy) {
  // Any scroll closes an open row and tells the delegate before the offset moves.
  closeRevealedRow();
  if (delegate_) delegate_->willBeginDragging(*this);
  setContentOffset(offset_ + dy);
  return true;
}

}  // namespace kv::ui
