#pragma once
// Packing, the way the window and the panel are laid out: each child is put
// against one side of the space still free in its container, takes a strip
// of it, and may fill that strip or share out the space left over.

#include <QLayout>
#include <QWidget>

#include <vector>

namespace tarvex::ui {

struct Pack {
    enum Side { top, bottom, left, right };
    enum Fill { none = 0, x = 1, y = 2, both = 3 };
    Side side = top;
    int fill = none;
    bool expand = false;
    bool anchor_w = false;                                         // at the left edge of its strip instead of centred
    int pad_left = 0, pad_right = 0, pad_top = 0, pad_bottom = 0;  // margins, outside the child

    Pack& padx(int a, int b) { return pad_left = a, pad_right = b, *this; }
    Pack& padx(int a) { return padx(a, a); }
    Pack& pady(int a, int b) { return pad_top = a, pad_bottom = b, *this; }
    Pack& pady(int a) { return pady(a, a); }
};

class PackLayout : public QLayout {
public:
    explicit PackLayout(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~PackLayout() override;

    void pack(QWidget* child, Pack options);

    QSize sizeHint() const override;
    QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect& rect) override;
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override { return int(items_.size()); }

    // A child's requested size: what it asks for, within its fixed limits.
    static QSize requested(const QWidget* w);

private:
    struct Entry {
        QLayoutItem* item;
        Pack pack;
    };
    std::vector<Entry> items_;
};

// A plain container: a ground colour, an optional 1-pixel frame, and a
// PackLayout inside the frame.
class Frame : public QWidget {
public:
    explicit Frame(QWidget* parent, QColor ground, QColor border = {});
    PackLayout* layout() const { return layout_; }
    void pack(QWidget* child, Pack options) { layout_->pack(child, options); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor ground_;
    QColor border_;
    PackLayout* layout_;
};

}  // namespace tarvex::ui
