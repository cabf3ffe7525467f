#include "window_widgets.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include <cmath>

#include "theme.h"

namespace tarvex::ui {

// ---- LogView ---------------------------------------------------------------------

LogView::LogView(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::ClickFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setViewportMargins(s(10), s(6), s(10), s(6));
    document()->setDocumentMargin(0);
    setFont(make_font(Family::mono, 9));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, qcolour(Colour::PANEL));
    palette.setColor(QPalette::Window, qcolour(Colour::PANEL));
    palette.setColor(QPalette::Text, qcolour(Colour::TEXT));
    palette.setColor(QPalette::Highlight, qcolour(Colour::ACCENT_DK));
    palette.setColor(QPalette::HighlightedText, qcolour(Colour::TEXT));
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(palette);
}

int LogView::end_position() const {
    // Every logged line ends in a line feed, so the document's last block is
    // the empty one after it: the last logged line is the block before.
    const QTextDocument* doc = document();
    QTextBlock last = doc->lastBlock();
    if (last.length() <= 1 && last.previous().isValid()) last = last.previous();
    const QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const double bottom = layout->blockBoundingRect(last).bottom();
    const int height = viewport()->height();
    if (bottom <= height) return 0;
    // The first line, from the top, that still lets every line down to the last logged one show whole.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QRectF box = layout->blockBoundingRect(block);
        const QTextLayout* lines = block.layout();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const int top = int(std::ceil(box.top() + lines->lineAt(i).y()));
            if (top + height >= bottom) return top;
        }
        if (block == last) break;
    }
    return int(std::ceil(bottom)) - height;
}

void LogView::scroll_to_end() {
    end_shown_ = end_position();
    verticalScrollBar()->setValue(end_shown_);
}

void LogView::resizeEvent(QResizeEvent* event) {
    // The viewport has its new size already; the view was at the end if it is still where scroll_to_end put it.
    const bool at_end = verticalScrollBar()->value() == end_shown_;
    QTextEdit::resizeEvent(event);
    if (at_end) scroll_to_end();
}

QSize LogView::sizeHint() const {
    const QFontMetrics metrics(font());
    return {80 * metrics.averageCharWidth() + 2 * s(10), 8 * metrics.lineSpacing() + 2 * s(6)};
}

// ---- TitleControl ----------------------------------------------------------------

TitleControl::TitleControl(QWidget* parent, const QString& glyph, const QString& name, QColor hover_bg, QColor hover_fg,
                           std::function<void()> action)
    : QLabel(parent), hover_bg_(std::move(hover_bg)), hover_fg_(std::move(hover_fg)), action_(std::move(action)) {
    // The glyph is set here, not by QLabel's constructor: setting it announces
    // a change, and an interface asked for then would describe a plain label.
    install_accessibility();
    setAccessibleName(name);
    setText(glyph);
    setTextFormat(Qt::PlainText);
    setFont(make_font(Family::text, 12));
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    setFixedWidth(4 * QFontMetrics(font()).averageCharWidth());
    colour(qcolour(Colour::BG_BAR), qcolour(Colour::MUTED));
}

void TitleControl::colour(QColor bg, QColor fg) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, bg);
    palette.setColor(QPalette::WindowText, fg);
    setPalette(palette);
}

void TitleControl::enterEvent(QEnterEvent*) { colour(hover_bg_, hover_fg_); }
void TitleControl::leaveEvent(QEvent*) { colour(qcolour(Colour::BG_BAR), qcolour(Colour::MUTED)); }
void TitleControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) press();
}

// ---- PathLabel -------------------------------------------------------------------

void PathLabel::set_full_text(const QString& text) {
    full_ = text;
    // A tooltip is read as markup when it looks like some; this one shows the path as written.
    setToolTip("<p style='white-space:pre'>" + text.toHtmlEscaped() + "</p>");
    // A screen reader reads the whole path, not the shortened one, and the
    // caption above it in place of the tooltip's markup.
    setAccessibleName(text);
    setAccessibleDescription(QStringLiteral("FOLDER FiveM"));
    elide();
}

void PathLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void PathLabel::elide() {
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(contentsRect().width(), 0)));
}

// ---- Divider ---------------------------------------------------------------------

QSize Divider::sizeHint() const { return {1, s(2)}; }

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), qcolour(Colour::BG));
    painter.fillRect(QRect(0, 0, s(2000), s(2)), qcolour(Colour::BORDER));
}

}  // namespace tarvex::ui
