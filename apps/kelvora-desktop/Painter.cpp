/*
 * Draws the toolkit's view tree with QPainter and checks its layout. Artwork turns named SVG
 * assets into tinted, cached images at twice the point size, and decodes image byte buffers on up
 * to two worker threads. Finished decodes wait in a mutex-guarded inbox until the painting thread
 * collects them. Painter::paint refreshes the window, draws each view by its type through
 * paintView and paintMap, then the keyboard, then the top alert. It records the alert's button
 * rectangles for the Canvas to hit-test. problems walks the same tree and reports controls outside
 * their bounds and texts that do not fit.
 */
#include "Painter.h"

#include <QFile>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/TabBarDark.h"
#include "ui/Controls.h"
#include "ui/FrameView.h"
#include "ui/Keyboard.h"
#include "ui/MapView.h"
#include "ui/NavigationController.h"
#include "ui/Overlays.h"
#include "ui/TableView.h"

namespace kv::desktop {
namespace {

const QColor kOrange(216, 82, 33);
// Entries the decoded cache may hold before it is emptied at once.
constexpr qsizetype kDecodedLimit = 256;
const QColor kBar(28, 28, 30);

QColor qcolor(const ui::Color& c) {
  // fromRgbF takes each component in the 0..1 range, so ui::Color's components are passed through
  // unscaled.
  return QColor::fromRgbF(static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b),
                          static_cast<float>(c.a));
}
QRectF qrect(const ui::Rect& r) { return {r.x, r.y, r.width, r.height}; }
QString qs(const std::string& s) { return QString::fromStdString(s); }

// "TabBar-Gallery-Selected.png" -> ("TabBar-Gallery", "Selected").
std::pair<QString, QString> splitName(const std::string& name) {
  QString base = qs(name);
  // The extension is cut only when the dot is not the first character.
  const int dot = base.lastIndexOf('.');
  if (dot > 0) base = base.left(dot);
  // The first matching suffix wins; a name without one, such as "Camera", becomes ("Camera",
  // "Normal").
  for (const char* state : {"Normal", "Highlighted", "Selected", "Disabled"}) {
    const QString suffix = QString("-") + state;
    if (base.endsWith(suffix)) return {base.left(base.size() - suffix.size()), state};
  }
  return {base, "Normal"};
}

// Only TabBar- images are tinted: orange when selected, white when highlighted, grey in every
// other state. An invalid colour means no tint.
QColor tintFor(const QString& state, const QString& base) {
  if (!base.startsWith("TabBar-")) return {};
  if (state == "Selected") return kOrange;
  if (state == "Highlighted") return Qt::white;
  return QColor(150, 150, 155);
}

}  // namespace

QImage Artwork::named(const std::string& name, QSize size) {
  if (name.empty() || size.isEmpty()) return {};
  auto [base, state] = splitName(name);
  if (base == "Panorama" && qs(name).endsWith(".jpg")) base = "Welcome-Panorama";
  if (base.startsWith("Published-Pulse-")) base = "Published";
  // Each name, state and size is rendered once, for example "TabBar-Gallery|Selected|30x30".
  const QString key = base + "|" + state + "|" + QString::number(size.width()) + "x" +
                      QString::number(size.height());
  // A cached null image is returned as well, so a missing file is looked up on disk only once per
  // key.
  if (auto it = rendered_.find(key); it != rendered_.end()) return *it;
  // One parsed SVG per base name is shared by all its states and sizes.
  std::shared_ptr<QSvgRenderer> svg = svgs_.value(base);
  if (!svg) {
    const QString path = dir_ + "/" + base + ".svg";
    if (!QFile::exists(path)) {
      rendered_.insert(key, QImage());
      return {};
    }
    svg = std::make_shared<QSvgRenderer>(path);
    svgs_.insert(base, svg);
  }
  // Twice the pixels with device pixel ratio 2, so the SVG is rendered in points and stays sharp
  // on double-density screens.
  QImage img(size * 2, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(2);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg->render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    const QColor tint = tintFor(state, base);
    // SourceIn keeps the rendered alpha and replaces the colour, recolouring the shape;
    // TabBar-Camera keeps its own colours.
    if (tint.isValid() && base != "TabBar-Camera") {
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    }
  }
  // Disabled images are copied at 35% opacity onto a fresh transparent image.
  if (state == "Disabled") {
    QImage faded(img.size(), img.format());
    faded.setDevicePixelRatio(2);
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(0.35);
    p.drawImage(QPointF(0, 0), img);
    img = faded;
  }
  rendered_.insert(key, img);
  return img;
}

namespace {
// Runs on worker threads. Bytes that fail to load give a null image. Wider images are scaled to
// 2048 pixels wide with their aspect kept, so 4096×2048 becomes 2048×1024.
QImage decodeImage(const std::vector<std::uint8_t>& bytes) {
  QImage img;
  img.loadFromData(bytes.data(), static_cast<int>(bytes.size()));
  if (img.width() > 2048) img = img.scaledToWidth(2048, Qt::SmoothTransformation);
  // Drawn many times: converted once to the painter's own format.
  if (!img.isNull()) img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return img;
}
}  // namespace

Artwork::Artwork(QString directory) : dir_(std::move(directory)) {
  // One or two threads: ideal count capped at 2, with a floor of 1.
  workers_.setMaxThreadCount(std::max(1, std::min(2, QThread::idealThreadCount())));
  workers_.setObjectName(QStringLiteral("kv-decode"));
}

// Waits for running decodes before the caches and pool are destroyed.
Artwork::~Artwork() { workers_.waitForDone(); }

void Artwork::waitForDecodes() {
  // Collecting after the wait lets the next decoded() call find every result.
  workers_.waitForDone();
  takeFinished();
}

void Artwork::remember(const Bytes& bytes, QImage img) {
  // A bounded cache: a long list keeps about what is in view.
  if (decoded_.size() >= kDecodedLimit) {
    // The whole cache is emptied rather than one entry evicted; views still on screen are decoded
    // again on their next paint.
    decoded_.clear();
    keep_.clear();
  }
  keep_.push_back(bytes);  // the address stays unique while we hold the buffer
  decoded_.insert(bytes.get(), std::move(img));
}

void Artwork::takeFinished() {
  std::vector<std::pair<Bytes, QImage>> done;
  {
    // The lock is held only for the swap; storing the results happens outside it.
    std::lock_guard lock(inbox_->mutex);
    done.swap(inbox_->done);
  }
  for (auto& [bytes, img] : done) {
    // Clearing the pending mark lets a buffer dropped from the cache later be decoded again.
    pending_.remove(bytes.get());
    remember(bytes, std::move(img));
  }
}

// Results are keyed by buffer address, not content, so two buffers with equal bytes are decoded
// separately. A null or empty buffer gives a null image.
QImage Artwork::decoded(const Bytes& bytes) {
  if (!bytes || bytes->empty()) return {};
  takeFinished();
  if (auto it = decoded_.find(bytes.get()); it != decoded_.end()) return *it;
  if (synchronous_) {
    QImage img = decodeImage(*bytes);
    remember(bytes, img);
    return img;
  }
  // The first request for a buffer starts one job and returns null. Repeat requests before it
  // finishes start nothing; a later call collects the image.
  if (!pending_.contains(bytes.get())) {
    pending_.insert(bytes.get(), bytes);
    ++asyncDecodes_;
    // The lambda captures the inbox and byte buffer by shared pointer, so both outlive the job
    // even if the cache drops them.
    workers_.start([inbox = inbox_, bytes] {
      QImage img = decodeImage(*bytes);
      std::lock_guard lock(inbox->mutex);
      inbox->done.emplace_back(bytes, std::move(img));
    });
  }
  return {};
}

void AlertLayer::removeAlert(const ui::AlertView& alert) {
  // Removes every entry for that alert; an alert not in the list leaves it unchanged.
  std::erase_if(visible_, [&](const auto& a) { return a.get() == &alert; });
}

QFont Painter::fontFor(const ui::Font& f) {
  QFont font(f.condensed ? "DejaVu Sans Condensed" : "DejaVu Sans");
  // Scaled by 0.92, rounded, at least 1 pixel: size 17 gives 16, size 12 gives 11.
  font.setPixelSize(std::max(1, static_cast<int>(f.size * 0.92 + 0.5)));
  font.setBold(f.bold);
  return font;
}

void Painter::paint(QPainter& p, ui::Window& window) {
  // Layout is refreshed first so frames match the model being drawn.
  window.refresh();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  paintView(p, window);
  if (ui::Keyboard::isShown() && ui::Keyboard::height() > 0) paintKeyboard(p, window);
  // Cleared before the alert is drawn, so the list holds only the current alert's buttons, and is
  // empty when none is up.
  buttonRects_.clear();
  if (ui::AlertView* a = topAlert_ ? topAlert_() : nullptr) paintAlert(p, window, *a);
}

void Painter::paintKeyboard(QPainter& p, ui::Window& window) {
  // The touch keyboard of a phone or tablet: rows of keys over the bottom of the window.
  const ui::Rect b = window.bounds();
  const double h = ui::Keyboard::height();
  const QRectF area(0, b.height - h, b.width, h);
  p.fillRect(area, QColor(206, 210, 217));
  p.setPen(Qt::NoPen);
  const int rows[] = {10, 9, 7};
  // Four rows of keys: 10, 9 and 7 letters, then one space bar five keys wide, each row centred.
  // On a 320-point window keyW is 31.6, and the 7-key row starts at x = 49.4.
  const double keyW = (b.width - 4) / 10.0, keyH = (h - 16) / 4.0;
  for (int row = 0; row < 4; ++row) {
    const int keys = row < 3 ? rows[row] : 1;
    const double w = row < 3 ? keyW : keyW * 5;
    const double x0 = (b.width - keys * w) / 2;
    for (int k = 0; k < keys; ++k) {
      p.setBrush(Qt::white);
      p.drawRoundedRect(QRectF(x0 + k * w + 3, area.top() + 6 + row * (keyH + 2), w - 6, keyH - 4),
                        5, 5);
    }
  }
}

void Painter::paintView(QPainter& p, ui::View& v) {
  // A hidden or nearly transparent view is skipped with all its subviews.
  if (v.isHidden() || v.alpha() <= 0.01) return;
  p.save();
  const ui::Rect f = v.frame();
  // After translating, the view and its children draw in the view's own coordinates; opacity
  // multiplies down the tree, and restore at the end undoes all of it.
  p.translate(f.x, f.y);
  p.setOpacity(p.opacity() * v.alpha());
  const QRectF r(0, 0, f.width, f.height);
  if (v.clipsToBounds()) p.setClipRect(r, Qt::IntersectClip);
  if (v.backgroundColor()) p.fillRect(r, qcolor(*v.backgroundColor()));

  const std::string kind = v.kind();
  // The first type test that matches decides how the view is drawn, so a view matching several
  // branches is drawn by the earliest.
  if (auto* bar = dynamic_cast<ui::BarView*>(&v)) {
    const bool translucent = bar->style() == ui::NavigationStyle::kStyle1;
    // The social platforms' containers wear their own colours.
    QColor top = translucent ? QColor(0, 0, 0, 150) : QColor(52, 52, 56);
    QColor bottom = translucent ? QColor(0, 0, 0, 150) : kBar;
    if (bar->style() == ui::NavigationStyle::kFacebook) {
      top = QColor(84, 112, 170);
      bottom = QColor(59, 89, 152);
    } else if (bar->style() == ui::NavigationStyle::kFoursquare) {
      top = QColor(60, 150, 205);
      bottom = QColor(35, 130, 190);
    }
    QLinearGradient g(0, 0, 0, f.height);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(r, g);
    p.setPen(QColor(0, 0, 0));
    // Toolbars get the dark line along their top, other bars along their bottom; the 0.5 offset
    // puts a 1-pixel line on the last pixel row.
    p.drawLine(QPointF(0, kind == "Toolbar" ? 0 : f.height - 0.5),
               QPointF(f.width, kind == "Toolbar" ? 0 : f.height - 0.5));
  } else if (dynamic_cast<app::TabBarDark*>(&v)) {
    QLinearGradient g(0, 0, 0, f.height);
    g.setColorAt(0, QColor(40, 40, 42));
    g.setColorAt(1, QColor(12, 12, 13));
    p.fillRect(r, g);
  } else if (auto* label = dynamic_cast<ui::Label*>(&v)) {
    p.setFont(fontFor(label->font()));
    p.setPen(qcolor(label->textColor()));
    int align = label->alignment() == ui::TextAlignment::kCenter  ? Qt::AlignHCenter
                : label->alignment() == ui::TextAlignment::kRight ? Qt::AlignRight
                                                                  : Qt::AlignLeft;
    // Badges are a pill with radius half the height and white text.
    if (label->identifier() == "badge") {
      p.setBrush(QColor(216, 42, 33));
      p.setPen(Qt::NoPen);
      p.fillRect(r, Qt::transparent);
      p.drawRoundedRect(r, f.height / 2, f.height / 2);
      p.setPen(Qt::white);
    }
    // Single-line labels are elided at the right; multiline labels wrap without elision.
    if (label->numberOfLines() == 1) {
      const QString text =
          QFontMetricsF(p.font()).elidedText(qs(label->text()), Qt::ElideRight, f.width);
      p.drawText(r, align | Qt::AlignVCenter, text);
    } else {
      p.drawText(r, align | Qt::AlignVCenter | Qt::TextWordWrap, qs(label->text()));
    }
  } else if (auto* tabButton = dynamic_cast<app::TabBarButton*>(&v)) {
    if (tabButton->isSelected()) p.fillRect(r.adjusted(6, 2, -6, -2), QColor(255, 255, 255, 18));
    // The icon is a centred square, 14 points smaller than the shorter side: a 64×49 button gets a
    // 35-point icon.
    const double side = std::min(f.width, f.height) - 14;
    QImage img = art_.named(tabButton->currentImage(), QSize(int(side), int(side)));
    if (!img.isNull()) p.drawImage(QPointF((f.width - side) / 2, (f.height - side) / 2), img);
  } else if (auto* button = dynamic_cast<ui::Button*>(&v)) {
    const bool enabled = button->isEnabled();
    // 40% of the current opacity; the restore at the end returns it to normal for the next view.
    if (!enabled) p.setOpacity(p.opacity() * 0.4);
    QColor fill, text = qcolor(button->titleColor());
    switch (button->style()) {
      case ui::ButtonStyle::kDark:
        fill = button->isSelected() ? QColor(70, 70, 74) : QColor(36, 36, 40);
        break;
      case ui::ButtonStyle::kBordered:
        fill = QColor(70, 70, 76);
        break;
      case ui::ButtonStyle::kDone:
        fill = kOrange;
        break;
      case ui::ButtonStyle::kDestructive:
        fill = QColor(200, 50, 42);
        break;
      default:
        break;
    }
    if (button->style() == ui::ButtonStyle::kDisclosure) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 122, 200));
      const double d = std::min(f.width, f.height) - 6;
      QRectF c((f.width - d) / 2, (f.height - d) / 2, d, d);
      p.drawEllipse(c);
      p.setPen(QPen(Qt::white, 2.2));
      p.drawLine(QPointF(c.center().x() - 2, c.center().y() - 5),
                 QPointF(c.center().x() + 3, c.center().y()));
      p.drawLine(QPointF(c.center().x() + 3, c.center().y()),
                 QPointF(c.center().x() - 2, c.center().y() + 5));
    } else {
      if (fill.isValid()) {
        p.setPen(QColor(0, 0, 0, 120));
        p.setBrush(fill);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
      }
      // Dark buttons over 60 points tall are row-menu buttons with the icon above the title.
      const bool inRow = button->style() == ui::ButtonStyle::kDark && f.height > 60;
      // A 44-point button not in a row gets a 26-point icon.
      const double iconSide = std::min(f.height - 12, inRow ? 28.0 : 26.0);
      QImage icon = art_.named(button->currentImage(), QSize(int(iconSide), int(iconSide)));
      p.setFont(fontFor(button->font()));
      if (button->style() == ui::ButtonStyle::kPlain && !fill.isValid() &&
          button->titleColor() == ui::Color::white(1) && !v.superview()) {
        text = Qt::white;
      }
      p.setPen(text);
      const QString title = qs(button->title());
      // Layouts are tried in order: subtitle, row icon, icon only, dark icon with title, small
      // icon with title, and title alone.
      if (!button->subtitle().empty()) {
        // Count over subtitle (the profile's header buttons).
        p.drawText(QRectF(0, 2, f.width, f.height * 0.6), Qt::AlignCenter, title);
        p.setFont(fontFor(ui::Font::condensedBold(12)));
        p.setPen(QColor(200, 200, 200));
        p.drawText(QRectF(0, f.height * 0.55, f.width, f.height * 0.4), Qt::AlignCenter,
                   qs(button->subtitle()));
      } else if (!icon.isNull() && inRow) {
        // A row-menu button: the icon over its title.
        p.drawImage(QPointF((f.width - iconSide) / 2, f.height / 2 - iconSide - 2), icon);
        p.setFont(fontFor(ui::Font::condensedBold(13)));
        p.drawText(QRectF(2, f.height / 2 + 2, f.width - 4, 20), Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetricsF(p.font()).elidedText(title, Qt::ElideRight, f.width - 4));
      } else if (!icon.isNull() && title.isEmpty()) {
        p.drawImage(QPointF((f.width - iconSide) / 2, (f.height - iconSide) / 2), icon);
      } else if (!icon.isNull() && button->style() == ui::ButtonStyle::kDark) {
        // Welcome buttons: the icon 20 points from the left, the title after it.
        p.drawImage(QPointF(20, (f.height - iconSide) / 2), icon);
        p.drawText(QRectF(20 + iconSide + 14, 0, f.width - iconSide - 40, f.height),
                   Qt::AlignLeft | Qt::AlignVCenter, title);
      } else if (!icon.isNull()) {
        // Toolbar: a small icon with its title beside it.
        const double s = std::min(18.0, f.height - 8);
        QImage small = art_.named(button->currentImage(), QSize(int(s), int(s)));
        p.drawImage(QPointF(4, (f.height - s) / 2), small);
        p.setFont(fontFor(ui::Font::condensedBold(13)));
        p.drawText(QRectF(s + 8, 0, f.width - s - 10, f.height), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(title, Qt::ElideRight, f.width - s - 10));
      } else {
        p.drawText(r, Qt::AlignCenter, title);
      }
    }
    if (button->badgeCount() > 0) {
      // Badges of plain buttons (the tab strip has its own badge label).
    }
  } else if (auto* sw = dynamic_cast<ui::Switch*>(&v)) {
    const QRectF track = r.adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(sw->isOn() ? qcolor(ui::Switch::onTintColor()) : QColor(205, 205, 210));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 4 points smaller than the track height, at the right end when on.
    const double d = track.height() - 4;
    p.setBrush(Qt::white);
    p.drawEllipse(
        QRectF(sw->isOn() ? track.right() - d - 2 : track.left() + 2, track.top() + 2, d, d));
  } else if (auto* seg = dynamic_cast<ui::SegmentedControl*>(&v)) {
    const auto& items = seg->items();
    // Segments share the width equally; the floor of 1 avoids dividing by zero when there are no
    // items.
    const double w = f.width / std::max<std::size_t>(1, items.size());
    p.setFont(fontFor(ui::Font::condensedBold(14)));
    for (std::size_t i = 0; i < items.size(); ++i) {
      QRectF s(w * double(i), 0, w, f.height);
      const bool on = static_cast<int>(i) == seg->selectedSegmentIndex();
      p.setPen(QColor(0, 0, 0, 160));
      p.setBrush(on ? kOrange : QColor(60, 60, 66));
      p.drawRoundedRect(s.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
      p.setPen(on ? Qt::white : QColor(210, 210, 210));
      p.drawText(s, Qt::AlignCenter, qs(items[i]));
    }
  } else if (auto* field = dynamic_cast<ui::TextField*>(&v)) {
    const bool focused = field->isFirstResponder();
    p.setPen(focused ? QPen(kOrange, 1.5) : QPen(QColor(210, 210, 215)));
    p.setBrush(Qt::white);
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    ui::Font font = field->font();
    QString text = qs(field->text());
    // One bullet per UTF-16 unit of the text.
    if (field->isSecureTextEntry()) text = QString(text.size(), QChar(0x2022));
    const QRectF inner = r.adjusted(6, 2, -6, -2);
    if (!field->isMultiline() && field->minimumFontSize() > 0) {
      // Shrinks one point at a time until the text fits or the minimum size is reached, whichever
      // comes first.
      while (font.size > field->minimumFontSize() &&
             QFontMetricsF(fontFor(font)).horizontalAdvance(text) > inner.width()) {
        font.size -= 1;
      }
    }
    p.setFont(fontFor(font));
    const int align = field->isMultiline() ? (Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap)
                                           : (Qt::AlignLeft | Qt::AlignVCenter);
    if (text.isEmpty()) {
      p.setPen(QColor(170, 170, 175));
      p.drawText(inner, align, qs(field->placeholder()));
    } else {
      p.setPen(Qt::black);
      p.drawText(inner, align,
                 field->isMultiline()
                     ? text
                     : QFontMetricsF(p.font()).elidedText(text, Qt::ElideLeft, inner.width()));
    }
    if (focused) {
      // The caret sits after the text, clamped to the right edge; only single-line fields draw it.
      const double x = std::min(inner.right(),
                                inner.left() + QFontMetricsF(p.font()).horizontalAdvance(text) + 1);
      p.setPen(QPen(kOrange, 1.5));
      if (!field->isMultiline()) {
        p.drawLine(QPointF(x, inner.top() + 4), QPointF(x, inner.bottom() - 4));
      }
    }
  } else if (auto* image = dynamic_cast<ui::ImageView*>(&v)) {
    QImage img;
    if (image->imageData()) {
      img = art_.decoded(image->imageData());
      // Grey placeholder until the background decode is collected on a later paint.
      if (img.isNull()) p.fillRect(r, QColor(222, 222, 226));  // still decoding
    } else {
      std::string name = image->imageName();
      if (!image->animationImages().empty()) {
        // The frame shown now: the list runs once per animation duration.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        // The floor of a millisecond avoids dividing by zero for a zero duration.
        const double d = std::max(0.001, image->animationDuration()) * 1000;
        const auto n = image->animationImages().size();
        // With a 1-second duration, 4 frames and 620 ms into the cycle: 0.62 × 4 = 2.48, so frame
        // 2; the modulo guards the cycle's end.
        name = image->animationImages()[static_cast<std::size_t>(std::fmod(double(ms), d) / d *
                                                                 double(n)) %
                                        n];
      }
      img = art_.named(name, QSize(int(f.width), int(f.height)));
    }
    if (!img.isNull()) {
      // For Artwork images at ratio 2 this is the size in points, not pixels.
      const QSizeF src = img.deviceIndependentSize();
      QRectF target = r;
      switch (image->contentMode()) {
        case ui::ContentMode::kAspectFit: {
          // Aspect fit scales the whole image inside the view and centres it; aspect fill
          // overflows, clips and centres; other modes stretch to the view.
          QSizeF s = src.scaled(r.size(), Qt::KeepAspectRatio);
          target =
              QRectF((f.width - s.width()) / 2, (f.height - s.height()) / 2, s.width(), s.height());
          p.drawImage(target, img);
          break;
        }
        case ui::ContentMode::kAspectFill: {
          p.save();
          p.setClipRect(r, Qt::IntersectClip);
          QSizeF s = src.scaled(r.size(), Qt::KeepAspectRatioByExpanding);
          p.drawImage(
              QRectF((f.width - s.width()) / 2, (f.height - s.height()) / 2, s.width(), s.height()),
              img);
          p.restore();
          break;
        }
        default:
          p.drawImage(target, img);
      }
    }
  } else if (auto* progress = dynamic_cast<ui::ProgressView*>(&v)) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 200, 205));
    p.drawRoundedRect(r, f.height / 2, f.height / 2);
    p.setBrush(kOrange);
    // The orange bar's width is the view width times progress.
    p.drawRoundedRect(QRectF(0, 0, f.width * progress->progress(), f.height), f.height / 2,
                      f.height / 2);
  } else if (auto* hud = dynamic_cast<ui::ProgressHUD*>(&v)) {
    p.fillRect(r, QColor(0, 0, 0, 60));
    // The box is at least 150×110 points, or the HUD's minimum size if that is larger.
    const double w = std::max(hud->minSize(), 150.0), h = std::max(hud->minSize(), 110.0);
    QRectF box((f.width - w) / 2, (f.height - h) / 2, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 200));
    p.drawRoundedRect(box, 10, 10);
    if (hud->mode() == ui::ProgressHUD::Mode::kCustomView) {
      QImage img = art_.named(hud->customImage(), QSize(40, 40));
      if (!img.isNull()) p.drawImage(QPointF(box.center().x() - 20, box.top() + 16), img);
    } else {
      p.setPen(QPen(Qt::white, 3));
      // Qt angles are in sixteenths of a degree, so this is a 270° arc.
      p.drawArc(QRectF(box.center().x() - 16, box.top() + 16, 32, 32), 0, 270 * 16);
    }
    p.setPen(Qt::white);
    p.setFont(fontFor(ui::Font::condensedBold(15)));
    p.drawText(QRectF(box.left() + 6, box.top() + 62, box.width() - 12, 40),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, qs(hud->labelText()));
  } else if (auto* banner = dynamic_cast<ui::BannerView*>(&v)) {
    // Type 1 is orange; every other type is blue.
    const QColor fill = banner->type() == 1 ? QColor(216, 82, 33) : QColor(40, 110, 190);
    // Inside a bar the banner is rounded, with smaller centred text; elsewhere it fills flat with
    // left-aligned text.
    const bool inBar = dynamic_cast<ui::BarView*>(v.superview()) != nullptr;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    if (inBar) {
      p.drawRoundedRect(r, 6, 6);
    } else {
      p.fillRect(r, fill);
    }
    p.setPen(Qt::white);
    const QFont font = fontFor(ui::Font::condensedBold(inBar ? 15 : 17));
    p.setFont(font);
    const QRectF text = r.adjusted(inBar ? 8 : 14, 0, inBar ? -8 : -14, 0);
    p.drawText(text, Qt::AlignVCenter | (inBar ? Qt::AlignHCenter : Qt::AlignLeft),
               QFontMetricsF(font).elidedText(qs(banner->title()), Qt::ElideRight, text.width()));
  } else if (auto* map = dynamic_cast<ui::MapView*>(&v)) {
    paintMap(p, *map, r);
  } else if (auto* frames = dynamic_cast<ui::FrameView*>(&v)) {
    if (auto px = frames->currentFrame(); px && px->width > 0 && px->height > 0) {
      // This QImage wraps px's pixels without copying, so px must stay alive until drawImage
      // returns.
      const QImage img(px->rgba.data(), px->width, px->height, px->width * 4,
                       px->premultiplied ? QImage::Format_RGBA8888_Premultiplied
                                         : QImage::Format_RGBA8888);
      p.save();
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(r, img);
      p.restore();
    }
  } else if (auto* gl = dynamic_cast<ui::GLView*>(&v); gl && glDrawer_ && glDrawer_(p, *gl, r)) {
    // drawn by the renderer
  } else if (gl) {
    p.fillRect(r, Qt::black);
    QImage still = art_.decoded(gl->stillImage());
    if (!still.isNull()) {
      // The middle of the panorama at the height of the view.
      const double scale = f.height / still.height();
      const double w = still.width() * scale;
      p.save();
      p.setClipRect(r, Qt::IntersectClip);
      p.drawImage(QRectF((f.width - w) / 2, 0, w, f.height), still);
      p.restore();
    }
  } else if (auto* web = dynamic_cast<ui::WebView*>(&v)) {
    p.fillRect(r, Qt::white);
    p.setPen(QColor(90, 90, 90));
    p.setFont(fontFor(ui::Font::system(13)));
    p.drawText(r.adjusted(16, 16, -16, -16), Qt::AlignCenter | Qt::TextWordWrap,
               qs(web->statusText()) + "\n\n" + qs(web->url()) +
                   (web->url().empty() ? ""
                    : web->identifier() == "remoteViewer"
                        ? "\n\nDouble-click to open it again; a click shows or hides the bars."
                        : "\n\nClick to open it again."));
  } else if (auto* cell = dynamic_cast<ui::TableViewCell*>(&v)) {
    (void)cell;
  }

  for (ui::View* child : v.subviews()) {
    // A window child that does not fill the window, other than the banner, dims everything painted
    // so far; each such child adds another layer.
    if (dynamic_cast<ui::Window*>(&v) && !(child->frame() == v.bounds()) &&
        child->identifier() != "banner") {
      p.fillRect(r, QColor(0, 0, 0, 120));  // under a form sheet
    }
    paintView(p, *child);
  }

  // Drawn after the children so the separator and chevron sit over the cell's content; a revealed
  // cell hides its chevron.
  if (auto* cell = dynamic_cast<ui::TableViewCell*>(&v)) {
    // Separator and the disclosure chevron, over the content.
    p.setPen(QColor(220, 220, 224));
    p.drawLine(QPointF(12, f.height - 0.5), QPointF(f.width, f.height - 0.5));
    if (cell->accessoryType() == ui::CellAccessory::kDisclosureIndicator && !cell->isRevealed()) {
      p.setPen(QPen(QColor(160, 160, 165), 2));
      const double x = f.width - 20, y = f.height / 2;
      p.drawLine(QPointF(x - 4, y - 6), QPointF(x + 2, y));
      p.drawLine(QPointF(x + 2, y), QPointF(x - 4, y + 6));
    }
  }
  p.restore();
}

void Painter::paintMap(QPainter& p, ui::MapView& map, const QRectF& r) {
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  p.fillRect(r, QColor(233, 230, 224));
  // Tiles are drawn at their placed squares; tiles with no image, or not decoded yet, get the grid
  // below.
  for (const auto& tile : map.placedTiles()) {
    const QRectF at(tile.placed.left, tile.placed.top, tile.placed.size, tile.placed.size);
    const QImage img = tile.image ? art_.decoded(tile.image) : QImage();
    if (!img.isNull()) {
      p.drawImage(at, img);
      continue;
    }
    // Not there yet (or failed): a neutral grid, so the map's movement still shows.
    p.fillRect(at, QColor(228, 226, 220));
    p.setPen(QPen(QColor(206, 203, 196), 1));
    for (int i = 0; i < 4; ++i) {
      // i runs 0..3, so a 256-point tile gets lines at 0, 64, 128 and 192 each way.
      const double d = at.width() * i / 4;
      p.drawLine(QPointF(at.left() + d, at.top()), QPointF(at.left() + d, at.bottom()));
      p.drawLine(QPointF(at.left(), at.top() + d), QPointF(at.right(), at.top() + d));
    }
  }
  p.setFont(fontFor(ui::Font::condensedBold(12)));
  for (const auto& placed : map.placedPins()) {
    const QPointF at(placed.at.x, placed.at.y);
    if (placed.pin.userLocation) {
      p.setPen(QPen(Qt::white, 3));
      p.setBrush(QColor(40, 120, 255));
      p.drawEllipse(at, 8, 8);
      continue;
    }
    // Pins whose image name contains "Mission" are orange; others are blue.
    const bool mission = placed.pin.image.find("Mission") != std::string::npos;
    const QColor fill = mission ? QColor(245, 140, 30) : QColor(30, 110, 220);
    // A count above 1 draws a larger ring with the count inside.
    const bool cluster = placed.pin.count > 1;
    const double radius = cluster ? 14 : 9;
    p.setPen(QPen(Qt::white, cluster ? 3 : 2));
    p.setBrush(fill);
    p.drawEllipse(at, radius, radius);
    if (cluster) {
      p.setPen(Qt::white);
      p.drawText(QRectF(at.x() - radius, at.y() - radius, 2 * radius, 2 * radius), Qt::AlignCenter,
                 QString::number(placed.pin.count));
    }
  }
  p.restore();
}

void Painter::paintAlert(QPainter& p, ui::Window& window, ui::AlertView& alert) {
  const ui::Rect wb = window.bounds();
  // The whole window is dimmed under either alert style.
  p.fillRect(qrect(wb), QColor(0, 0, 0, 110));
  const auto& buttons = alert.buttonTitles();
  QFont titleFont = fontFor(ui::Font::condensedBold(17));
  QFont bodyFont = fontFor(ui::Font::system(14));
  if (alert.isActionSheet()) {
    const double w = std::min(wb.width - 16, 400.0);
    const double rowH = 46;
    QFontMetricsF fm(bodyFont);
    const QRectF titleMeasure = fm.boundingRect(
        QRectF(0, 0, w - 24, 1000), Qt::TextWordWrap | Qt::AlignHCenter, qs(alert.title()));
    // With no title the sheet is only rows: three buttons on a 320×480 window give w = 304, h =
    // 146, placed at (8, 326).
    const double titleH = alert.title().empty() ? 0 : titleMeasure.height() + 20;
    const double h = titleH + rowH * double(buttons.size()) + 8;
    double x = (wb.width - w) / 2, y = wb.height - h - 8;
    if (alert.anchor()) {
      // A tablet's popover beside the control that opened it.
      const ui::Rect a = *alert.anchor();
      // Centred on the anchor, 4 points below it, and held at least 8 points inside the window.
      x = std::clamp(a.x + a.width / 2 - w / 2, 8.0, wb.width - w - 8);
      y = std::clamp(a.y + a.height + 4, 8.0, wb.height - h - 8);
    }
    QRectF box(x, y, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 30, 32, 240));
    p.drawRoundedRect(box, 10, 10);
    if (titleH > 0) {
      p.setPen(QColor(190, 190, 195));
      p.setFont(bodyFont);
      p.drawText(QRectF(x + 12, y + 10, w - 24, titleH - 20), Qt::AlignCenter | Qt::TextWordWrap,
                 qs(alert.title()));
    }
    double by = y + titleH;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      QRectF b(x + 8, by, w - 16, rowH - 6);
      const int idx = static_cast<int>(i);
      p.setPen(Qt::NoPen);
      // Destructive button red, cancel grey, others darker grey.
      p.setBrush(idx == alert.destructiveButtonIndex() ? QColor(200, 50, 42)
                 : idx == alert.cancelButtonIndex()    ? QColor(70, 70, 74)
                                                       : QColor(52, 52, 56));
      p.drawRoundedRect(b, 6, 6);
      p.setPen(Qt::white);
      p.setFont(titleFont);
      p.drawText(b, Qt::AlignCenter, qs(buttons[i]));
      // Window coordinates in button order, so the index Canvas finds is the button index passed
      // on dismissal.
      buttonRects_.push_back(b);
      by += rowH;
    }
    return;
  }
  const double w = std::min(wb.width - 40, 300.0);
  QFontMetricsF fm(bodyFont);
  const QRectF msg = fm.boundingRect(QRectF(0, 0, w - 32, 1000),
                                     Qt::TextWordWrap | Qt::AlignHCenter, qs(alert.message()));
  // Title band, message, gap, a 44-point button row and margin: a 34-point message gives h = 152.
  const double h = 20 + 26 + msg.height() + 16 + 44 + 12;
  QRectF box((wb.width - w) / 2, (wb.height - h) / 2, w, h);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(245, 245, 247));
  p.drawRoundedRect(box, 12, 12);
  p.setPen(Qt::black);
  p.setFont(titleFont);
  p.drawText(QRectF(box.left() + 12, box.top() + 16, w - 24, 26), Qt::AlignCenter,
             qs(alert.title()));
  p.setFont(bodyFont);
  p.setPen(QColor(60, 60, 64));
  p.drawText(QRectF(box.left() + 16, box.top() + 46, w - 32, msg.height() + 4),
             Qt::AlignHCenter | Qt::TextWordWrap, qs(alert.message()));
  // Buttons share the row with 8-point gaps: w = 280 with two buttons gives each 124 points.
  const double bw = (w - 24 - 8 * double(buttons.size() - 1)) / double(buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    QRectF b(box.left() + 12 + double(i) * (bw + 8), box.bottom() - 56, bw, 44);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    p.drawRoundedRect(b, 6, 6);
    p.setPen(Qt::white);
    p.setFont(titleFont);
    p.drawText(b, Qt::AlignCenter, qs(buttons[i]));
    buttonRects_.push_back(b);
  }
}

std::vector<std::string> Painter::problems(ui::Window& window) {
  // Layout is refreshed so the checks see current frames.
  window.refresh();
  std::vector<std::string> out;
  checkView(window, window.frameInWindow(), out);
  return out;
}

void Painter::checkView(ui::View& v, const ui::Rect& windowRect, std::vector<std::string>& out) {
  if (v.isHidden() || v.alpha() <= 0.01) return;
  const ui::Rect inWindow = v.frameInWindow();
  const bool isControl = dynamic_cast<ui::Control*>(&v) != nullptr;
  // A control under any TableView is exempt from the bounds checks, since scrolled content is
  // clipped.
  const bool inCell = [&] {
    for (ui::View* s = v.superview(); s; s = s->superview()) {
      if (dynamic_cast<ui::TableView*>(s)) return true;  // scrolled content is clipped
    }
    return false;
  }();
  if (!inCell && isControl && !windowRect.containsRect(inWindow)) {
    out.push_back(std::string(v.kind()) + " outside the window: " + v.identifier());
  }
  // Direct children of the window skip this check; the window check above covers them.
  if (isControl && v.superview() && !dynamic_cast<ui::Window*>(v.superview()) &&
      !v.superview()->bounds().containsRect(v.frame()) && !inCell) {
    out.push_back(std::string(v.kind()) + " outside its superview");
  }
  auto describe = [&](const std::string& text) {
    // The text is cut to 40 characters in the report.
    return std::string(v.kind()) + " \"" + text.substr(0, 40) + "\"";
  };
  if (auto* label = dynamic_cast<ui::Label*>(&v);
      label && !label->text().empty() && v.isVisibleInWindow()) {
    QFontMetricsF fm(fontFor(label->font()));
    const QString text = qs(label->text());
    if (label->numberOfLines() == 1) {
      // A single-line label inside a table is not reported when it overflows.
      if (fm.horizontalAdvance(text) > label->frame().width + 0.5 && !inCell) {
        out.push_back(describe(label->text()) + " does not fit its width");
      } else if (fm.horizontalAdvance(text) > label->frame().width + 0.5) {
        // Rows elide long titles by design; only the fixed texts of a row must fit.
      }
    } else {
      const QRectF need =
          fm.boundingRect(QRectF(0, 0, label->frame().width, 10000), Qt::TextWordWrap, text);
      if (need.height() > label->frame().height + 0.5) {
        out.push_back(describe(label->text()) + " needs more height");
      }
    }
  }
  // Only title-only buttons are checked, allowing a 4-point margin.
  if (auto* button = dynamic_cast<ui::Button*>(&v); button && !button->title().empty() &&
                                                    button->subtitle().empty() &&
                                                    button->currentImage().empty()) {
    QFontMetricsF fm(fontFor(button->font()));
    if (fm.horizontalAdvance(qs(button->title())) > button->frame().width - 4) {
      out.push_back(describe(button->title()) + " title does not fit");
    }
  }
  // Every subview is checked, whatever its parent's type.
  for (ui::View* child : v.subviews()) checkView(*child, windowRect, out);
}

}  // namespace kv::desktop
