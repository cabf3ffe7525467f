/*
 * Lays out child widgets by cutting strips off a shrinking free rectangle, one child at a time in
 * packing order, so that order decides the result. sizeHint adds up the room the children ask for,
 * and setGeometry shares out the room there is; both measure a child through requested and pass
 * over hidden ones. Frame paints the ground and optional border behind such a layout.
 */
#include "pack_layout.h"

#include <QPainter>

#include <algorithm>

namespace tarvex::ui {
namespace {

bool vertical(Pack::Side side) { return side == Pack::top || side == Pack::bottom; }

}  // namespace

// Deleting a QWidgetItem leaves its widget alive; the parent widget owns that.
PackLayout::~PackLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void PackLayout::pack(QWidget* child, Pack options) {
    addChildWidget(child);
    items_.push_back({new QWidgetItem(child), options});
    invalidate();
}

void PackLayout::addItem(QLayoutItem* item) { items_.push_back({item, Pack{}}); }

QLayoutItem* PackLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[std::size_t(index)].item : nullptr;
}

// The caller owns the item returned, and its pack options are dropped. An index out of range gives
// null, which ends the destructor's loop.
QLayoutItem* PackLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[std::size_t(index)].item;
    items_.erase(items_.begin() + index);
    return item;
}

// A widget without a hint reports -1 by -1, raised to zero here. The maximum comes last, so it
// caps a larger hint.
QSize PackLayout::requested(const QWidget* w) {
    return w->sizeHint().expandedTo(QSize(0, 0)).expandedTo(w->minimumSize()).boundedTo(w->maximumSize());
}

QSize PackLayout::sizeHint() const {
    // The width is the widest of the top and bottom strips beside everything
    // packed left and right before them; the height likewise.
    int width = 0, height = 0, max_width = 0, max_height = 0;
    for (const Entry& e : items_) {
        const QWidget* w = e.item->widget();
        if (!w || w->isHidden()) continue;
        const QSize req = requested(w);
        const int padx = e.pack.pad_left + e.pack.pad_right, pady = e.pack.pad_top + e.pack.pad_bottom;
        // A left child of 30x50 followed by a top one of 100x20 needs 130x50: the top strip starts
        // beside the left one.
        if (vertical(e.pack.side)) {
            max_width = std::max(max_width, req.width() + padx + width);
            height += req.height() + pady;
        } else {
            max_height = std::max(max_height, req.height() + pady + height);
            width += req.width() + padx;
        }
    }
    const QMargins m = contentsMargins();
    return QSize(std::max(width, max_width) + m.left() + m.right(),
                 std::max(height, max_height) + m.top() + m.bottom());
}

void PackLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    std::vector<const Entry*> shown;
    for (const Entry& e : items_)
        if (e.item->widget() && !e.item->widget()->isHidden()) shown.push_back(&e);

    // The share of left-over space an expanding child gets along one axis:
    // the space its followers leave, split among the expanding ones, but no
    // more than any crosswise follower allows.
    const auto expansion = [&](std::size_t from, int cavity, bool along_y) {
        // The scan starts at the child itself, before its strip is cut. With 100 free and two
        // expanding children asking for 20 and 30, the first gets (100 - 50) / 2 = 25 extra; the
        // second, worked out afresh with 55 left, gets 25 too, so no rounding remainder is lost.
        int min_expand = cavity, expanding = 0;
        for (std::size_t i = from; i < shown.size(); ++i) {
            const Entry& e = *shown[i];
            const QSize req = requested(e.item->widget());
            const int child = along_y ? req.height() + e.pack.pad_top + e.pack.pad_bottom
                                      : req.width() + e.pack.pad_left + e.pack.pad_right;
            if (vertical(e.pack.side) != along_y) {
                if (expanding > 0) min_expand = std::min(min_expand, (cavity - child) / expanding);
            } else {
                cavity -= child;
                if (e.pack.expand) ++expanding;
            }
        }
        if (expanding > 0) min_expand = std::min(min_expand, cavity / expanding);
        return std::max(min_expand, 0);
    };

    int cx = area.x(), cy = area.y(), cw = area.width(), ch = area.height();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Entry& e = *shown[i];
        QWidget* w = e.item->widget();
        const QSize req = requested(w);
        const int padx = e.pack.pad_left + e.pack.pad_right, pady = e.pack.pad_top + e.pack.pad_bottom;
        int fx, fy, fw, fh;
        if (vertical(e.pack.side)) {
            fw = cw;
            fh = req.height() + pady;
            if (e.pack.expand) fh += expansion(i, ch, true);
            ch -= fh;
            // Too little room: with 30 free and a strip of 50, ch falls to -20, the strip is cut
            // to 30 and later children get no height.
            if (ch < 0) {
                fh += ch;
                ch = 0;
            }
            fx = cx;
            if (e.pack.side == Pack::top) {
                fy = cy;
                cy += fh;
            } else {
                // ch is already reduced, so cy + ch is the upper edge of the strip just cut from
                // the bottom.
                fy = cy + ch;
            }
        } else {
            fh = ch;
            fw = req.width() + padx;
            if (e.pack.expand) fw += expansion(i, cw, false);
            cw -= fw;
            if (cw < 0) {
                fw += cw;
                cw = 0;
            }
            fy = cy;
            if (e.pack.side == Pack::left) {
                fx = cx;
                cx += fw;
            } else {
                fx = cx + cw;
            }
        }
        int width = req.width(), height = req.height();
        // A child larger than its strip shrinks to fit even without fill. Padding wider than the
        // strip makes this negative, hence the floor of zero in the setGeometry call below.
        if ((e.pack.fill & Pack::x) || width > fw - padx) width = fw - padx;
        if ((e.pack.fill & Pack::y) || height > fh - pady) height = fh - pady;
        const int x = e.pack.anchor_w ? fx + e.pack.pad_left : fx + e.pack.pad_left + (fw - width - padx) / 2;
        const int y = fy + e.pack.pad_top + (fh - height - pady) / 2;
        w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
    }
}

Frame::Frame(QWidget* parent, QColor ground, QColor border)
    : QWidget(parent), ground_(std::move(ground)), border_(std::move(border)), layout_(new PackLayout(this)) {
    // The margin keeps children off the border line that paintEvent leaves visible.
    if (border_.isValid()) layout_->setContentsMargins(1, 1, 1, 1);
}

void Frame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (border_.isValid()) {
        painter.fillRect(rect(), border_);
        painter.fillRect(rect().adjusted(1, 1, -1, -1), ground_);
    } else {
        painter.fillRect(rect(), ground_);
    }
}

}  // namespace tarvex::ui
