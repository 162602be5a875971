#include "ui/home_card.h"

#include "ui/pieces.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHash>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace veltrin {

namespace {
// The card's inner layout, in pixels from its edges.
constexpr qreal kPadX = 16;
constexpr qreal kTopRowY = 12;
constexpr qreal kTopRowHeight = 30;
constexpr qreal kTitleY = 48;
constexpr qreal kTitleHeight = 24;
constexpr qreal kAccountRowY = 78;
constexpr qreal kAccountRowHeight = 22;
constexpr qreal kBottomRowHeight = 40;
constexpr qreal kBottomPad = 12;
constexpr qreal kDividerGap = 9;
constexpr int kMoreSize = 30;
constexpr qreal kPillMaxWidth = 170;
constexpr int kHandleSize = 28;
constexpr qreal kRingSize = 22;
constexpr qreal kRingStroke = 3;
constexpr qreal kCodeSpacing = 1.5;
constexpr int kCodePixels = 26;
constexpr int kMinCodePixels = 16;
// A usual kind line, for the width a card needs to show it whole beside the widest website.
const QString kUsualKind = QStringLiteral("TOTP · 8 digits · 60s");

// Painting inside this far from every edge stays clear of the frame and its rounded corners.
constexpr qreal kCornerRadius = 8;
constexpr int kCornerRoom = 10;
// What one countdown picture shows.
struct CountdownKey {
    QString seconds;
    int angle;
    QRgb card, line, strong, text;
    bool hovered;
    qreal dpr;
    QSize size;
    bool operator==(const CountdownKey&) const = default;
};

size_t qHash(const CountdownKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.seconds, k.angle, k.card, k.line, k.strong, k.text, k.hovered, k.dpr,
                      k.size.width(), k.size.height());
}

// The ring's grey track, the same on every card and in every second, with a pixel of room for its
// smoothed edge.
constexpr int kTrackMargin = 1;
QPixmap trackPixmap(qreal dpr) {
    const QColor colour = Palette::line();
    const QString key = QStringLiteral("veltrin-ring-track:%1:%2").arg(colour.rgba(), 0, 16).arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    const qreal side = kRingSize + 2 * kTrackMargin;
    pixmap = QPixmap(QSize(qCeil(side * dpr), qCeil(side * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal inset = kTrackMargin + kRingStroke / 2;
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(colour, kRingStroke));
    p.drawEllipse(QRectF(inset, inset, kRingSize - kRingStroke, kRingSize - kRingStroke));
    p.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// The width of the countdown's seconds ("12s"); the same few texts are measured every second.
qreal secondsWidth(const QString& text) {
    static QFont measured;
    static QHash<QString, qreal> widths;
    const QFont font = pixelFont(12);
    if (font != measured) {
        widths.clear();
        measured = font;
    }
    auto it = widths.constFind(text);
    if (it == widths.constEnd())
        it = widths.insert(text, QFontMetricsF(font).horizontalAdvance(text));
    return *it;
}

qreal bottomRowY(qreal height) {
    return height - kBottomPad - kBottomRowHeight;
}

QString elided(const QFont& font, const QString& text, qreal width) {
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, std::max<qreal>(0, width));
}
} // namespace

DragHandle::DragHandle(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(kHandleSize, kHandleSize);
    setCursor(Qt::OpenHandCursor);
    setAccessibleName(QStringLiteral("Reorder"));
}

void DragHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(Palette::muted());
    p.setFont(iconFont(22));
    p.drawText(rect(), Qt::AlignCenter, glyph(Icon::dragHandle));
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_dragging = true;
    setCursor(Qt::ClosedHandCursor);
    Q_EMIT dragStarted(event->globalPosition());
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
    if (m_dragging)
        Q_EMIT dragMoved(event->globalPosition());
}

void DragHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
    Q_EMIT dragEnded();
}

// The countdown at the end of a time-based card's bottom row. It covers every pixel it owns, so Qt paints
// nothing under it: the once-a-second redraw paints these views alone, not their cards nor the screen
// behind them.
class CountdownView final : public QWidget {
public:
    explicit CountdownView(AccountCard* card)
        : QWidget(card)
        , m_card(card) {
        setObjectName(QStringLiteral("countdown"));
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents); // a click copies, as anywhere on the card
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.drawPixmap(0, 0, m_card->countdownPixmap(geometry()));
    }

private:
    AccountCard* m_card;
};

AccountCard::AccountCard(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);

    m_more = new QToolButton(this);
    m_more->setObjectName(QStringLiteral("more"));
    m_more->setProperty("muted", true);
    m_more->setFont(iconFont(18));
    m_more->setText(glyph(Icon::moreVert));
    m_more->setToolTip(QStringLiteral("More"));
    m_more->setAccessibleName(QStringLiteral("More"));
    m_more->setFixedSize(kMoreSize, kMoreSize);
    m_more->setFocusPolicy(Qt::TabFocus);
    m_more->setCursor(Qt::ArrowCursor);
    connect(m_more, &QToolButton::clicked, this, &AccountCard::showMenu);

    m_next = new QPushButton(QStringLiteral("Next"), this);
    m_next->setObjectName(QStringLiteral("next"));
    m_next->setProperty("variant", "text");
    m_next->setAccessibleName(QStringLiteral("Next code"));
    m_next->setIconSize(QSize(18, 18));
    m_next->setFocusPolicy(Qt::TabFocus);
    m_next->setCursor(Qt::ArrowCursor);
    m_next->hide();
    connect(m_next, &QPushButton::clicked, this, [this] {
        if (m_model.account)
            Q_EMIT requested(CardRequest::next, m_model.account);
    });

    m_handle = new DragHandle(this);
    m_handle->setObjectName(QStringLiteral("dragHandle"));
    m_handle->hide();
    m_countdown = new CountdownView(this);
    refreshIcons();
}

void AccountCard::refreshIcons() {
    m_next->setIcon(makeIcon(Icon::refresh, Palette::accent(), 18));
}

void AccountCard::setModel(CardModel model) {
    const bool accountChanged = model.account != m_model.account;
    const bool frameChanged = model.selected != m_model.selected || model.draggable != m_model.draggable ||
                              model.inGrid != m_model.inGrid;
    const Shown before = shown();
    m_model = std::move(model);
    if (accountChanged) {
        setObjectName(QStringLiteral("card-") + m_model.account->id);
        m_handle->setObjectName(QStringLiteral("row-") + m_model.account->id);
    }
    m_next->setVisible(m_model.account->type == OtpType::hotp);
    m_handle->setVisible(m_model.draggable);
    placeChildren();
    UpperPart upper = upperPart();
    const bool upperSame = !accountChanged && !frameChanged && upper == m_upper;
    m_upper = std::move(upper);
    repaintChanges(before, !upperSame);
}

bool AccountCard::setTime(QString code, std::optional<qint64> secondsLeft) {
    // An account changed in place may need another layout (a counter-based one has a Next button); that
    // takes a new model.
    if (!m_model.account || upperPart() != m_upper)
        return false;
    const Shown before = shown();
    m_model.code = std::move(code);
    m_model.secondsLeft = secondsLeft;
    if (secondsText().size() != before.seconds.size())
        placeChildren();
    repaintChanges(before, false);
    return true;
}

AccountCard::Shown AccountCard::shown() const {
    return {m_model.code, secondsText(), urgent()};
}

void AccountCard::repaintChanges(const Shown& before, bool whole) {
    // The countdown covers what it paints: Qt paints it, and only it, when it is updated itself, not
    // when the card is. A second within a period only changes the countdown: that alone is painted.
    const Shown now = shown();
    if (whole || now.seconds != before.seconds || now.urgent != before.urgent)
        m_countdown->update();
    if (whole) {
        update();
    } else if (now.code != before.code || now.urgent != before.urgent ||
               now.seconds.size() != before.seconds.size()) {
        // The bottom row: the code, its colour, or the room it has beside the countdown. Inside the
        // frame's rounded corners, so the frame is not drawn again.
        update(kCornerRoom, int(std::floor(bottomRowY(height()))), width() - 2 * kCornerRoom,
               int(std::ceil(kBottomRowHeight)) + 1);
    }
}

QString AccountCard::secondsText() const {
    return m_model.secondsLeft ? QStringLiteral("%1s").arg(*m_model.secondsLeft) : QString();
}

QRect AccountCard::countdownArea() const {
    const qreal ringLeft = width() - kPadX - kRingSize;
    const int left = int(std::floor(ringLeft - 8 - secondsWidth(secondsText()))) - 1;
    // Up to just past the ring, so the area lies inside the frame and leaves the frame alone.
    const int right = width() - int(kPadX) + 2;
    return QRect(left, int(std::floor(bottomRowY(height()))), right - left,
                 int(std::ceil(kBottomRowHeight)) + 1);
}

QPixmap AccountCard::countdownPixmap(const QRect& area) const {
    // The cards of one period show the same countdown in the same second: a redraw draws it once, on the
    // card's own background, and copies it onto the other cards (stroking the ring is most of a card's
    // cost otherwise). Everything the picture depends on is in its key.
    const bool hovered = testAttribute(Qt::WA_UnderMouse);
    const QColor strong = urgent() ? Palette::red() : Palette::accent();
    const QColor secondsColor = urgent() ? Palette::red() : Palette::muted();
    const qreal share = std::clamp<qreal>(ringShare().value_or(0), 0, 1);
    const int angle = qRound(share * 360 * 16);
    const qreal dpr = devicePixelRatioF();
    const CountdownKey key{secondsText(),
                           angle,
                           Palette::card().rgba(),
                           Palette::line().rgba(),
                           strong.rgba(),
                           secondsColor.rgba(),
                           hovered,
                           dpr,
                           area.size()};
    // Kept for every second of a period, so after the first round of the usual 30- and 60-second periods a
    // redraw draws no countdown at all, only copies (about 10 kB each); a full cache starts over.
    static QHash<CountdownKey, QPixmap> pictures;
    if (const auto it = pictures.constFind(key); it != pictures.constEnd())
        return *it;
    if (pictures.size() >= 128)
        pictures.clear();

    QPixmap pixmap;
    pixmap = QPixmap(area.size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Palette::card());
    QPainter p(&pixmap);
    if (hovered)
        p.fillRect(QRect(QPoint(), area.size()), QColor(255, 255, 255, 8)); // as the frame's hover
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Drawn in the card's own coordinates, as if straight onto it.
    p.translate(-area.topLeft());
    const qreal w = width();
    const qreal rowY = bottomRowY(height());
    const QRectF ring(w - kPadX - kRingSize, rowY + (kBottomRowHeight - kRingSize) / 2, kRingSize, kRingSize);
    const QRectF track = ring.adjusted(kRingStroke / 2, kRingStroke / 2, -kRingStroke / 2, -kRingStroke / 2);
    // The ring sits on whole pixels (the card and its layout constants are whole numbers).
    p.drawPixmap(ring.topLeft().toPoint() - QPoint(kTrackMargin, kTrackMargin), trackPixmap(dpr));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(strong, kRingStroke, Qt::SolidLine, Qt::FlatCap));
    if (angle >= 360 * 16)
        p.drawEllipse(track);
    else
        p.drawArc(track, 90 * 16, -angle);
    p.setFont(pixelFont(12));
    p.setPen(secondsColor);
    p.drawText(QRectF(kPadX, rowY, ring.left() - 8 - kPadX, kBottomRowHeight),
               Qt::AlignRight | Qt::AlignVCenter, secondsText());
    p.end();
    pictures.insert(key, pixmap);
    return pixmap;
}

AccountCard::UpperPart AccountCard::upperPart() const {
    const Account& a = *m_model.account;
    return {a.type,
            a.digits,
            a.period,
            a.counter,
            a.issuer,
            a.label,
            a.domains.isEmpty() ? QString() : a.domains.first()};
}

QString AccountCard::kindText() const {
    return kindOf(*m_model.account);
}

QString AccountCard::kindOf(const Account& a) {
    if (a.type == OtpType::totp)
        return QStringLiteral("TOTP · %1 digits · %2s").arg(a.digits).arg(a.period);
    return QStringLiteral("HOTP · %1 digits · #%2").arg(a.digits).arg(a.counter);
}

AccountCard::TopRow AccountCard::topRow() const {
    // The website gets its width first (up to 170 pixels); the kind line fills what is left.
    const Account& a = *m_model.account;
    qreal kindRight = width() - 10 - kMoreSize - 6;
    TopRow row;
    if (!a.domains.isEmpty()) {
        const QSizeF pill = Pill::sizeFor(a.domains.first());
        const qreal pillWidth =
            std::max<qreal>(0, std::min({pill.width(), kPillMaxWidth, kindRight - kPadX}));
        row.pill = QRectF(kindRight - pillWidth, kTopRowY + (kTopRowHeight - pill.height()) / 2, pillWidth,
                          pill.height());
        kindRight = row.pill.left() - 10;
    }
    row.kind = QRectF(kPadX, kTopRowY, std::max<qreal>(0, kindRight - kPadX), kTopRowHeight);
    return row;
}

int AccountCard::wholeTopRowWidth() {
    const qreal kind = QFontMetricsF(CapsLabel::font()).horizontalAdvance(kUsualKind.toUpper()) + 1;
    return int(std::ceil(kPadX + kind + 10 + kPillMaxWidth + 6 + kMoreSize + 10));
}

QString AccountCard::shownCode() const {
    return m_model.code.isEmpty() ? QStringLiteral("—") : groupCode(m_model.code);
}

bool AccountCard::urgent() const {
    return m_model.secondsLeft && *m_model.secondsLeft <= 5;
}

std::optional<qreal> AccountCard::ringShare() const {
    if (!m_model.secondsLeft || !m_model.account || m_model.account->period <= 0)
        return std::nullopt;
    return qreal(*m_model.secondsLeft) / qreal(m_model.account->period);
}

QColor AccountCard::codeColor() const {
    return urgent() ? Palette::red() : Palette::text();
}

qreal AccountCard::textRight() const {
    // Titles stop short of the drag handle.
    return width() - kPadX - (m_model.draggable ? kHandleSize + 8 : 0);
}

void AccountCard::placeChildren() {
    const int w = width();
    m_more->move(w - 10 - kMoreSize, int(kTopRowY + (kTopRowHeight - kMoreSize) / 2));
    if (!m_next->isHidden()) {
        const QSize hint = m_next->sizeHint();
        m_next->setGeometry(w - 6 - hint.width(),
                            int(bottomRowY(height()) + (kBottomRowHeight - hint.height()) / 2), hint.width(),
                            hint.height());
    }
    const int handleCentreY = int((kTitleY + kAccountRowY + kAccountRowHeight) / 2);
    m_handle->move(w - 8 - kHandleSize, handleCentreY - kHandleSize / 2);
    if (m_model.account && ringShare()) {
        m_countdown->setGeometry(countdownArea());
        m_countdown->show();
    } else {
        m_countdown->hide();
    }
}

void AccountCard::resizeEvent(QResizeEvent*) {
    placeChildren();
}

void AccountCard::paintUpperPart(QPainter& p) const {
    const Account& a = *m_model.account;
    // Top row: the kind, the first website, the menu button.
    const TopRow row = topRow();
    if (!row.pill.isEmpty())
        Pill::paint(p, row.pill, a.domains.first(), Palette::green());
    CapsLabel::paint(p, row.kind, kindText());

    // Title.
    const QFont titleFont = pixelFont(17, QFont::Bold);
    p.setFont(titleFont);
    p.setPen(Palette::text());
    const qreal textWidth = textRight() - kPadX;
    p.drawText(QRectF(kPadX, kTitleY, textWidth, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               elided(titleFont, accountTitle(a), textWidth));

    // The account name, when the title is the issuer.
    if (!a.issuer.isEmpty() && !a.label.isEmpty()) {
        const QString caption = QStringLiteral("Account");
        const qreal captionWidth =
            QFontMetricsF(CapsLabel::font()).horizontalAdvance(caption.toUpper()) + 1; // rounding room
        CapsLabel::paint(p, QRectF(kPadX, kAccountRowY, captionWidth, kAccountRowHeight), caption);
        const qreal pillLeft = kPadX + captionWidth + 8;
        const QSizeF pill = Pill::sizeFor(a.label);
        const qreal pillWidth = std::min(pill.width(), std::max<qreal>(0, textRight() - pillLeft));
        Pill::paint(p,
                    QRectF(pillLeft, kAccountRowY + (kAccountRowHeight - pill.height()) / 2, pillWidth,
                           pill.height()),
                    a.label, Palette::accent());
    }
}

void AccountCard::paintEvent(QPaintEvent* event) {
    if (!m_model.account)
        return;
    QPainter p(this);
    const QRect dirty = event->rect();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // Frame: accent and a little heavier when selected. An area well inside it only needs the card's
    // colour, without stroking and filling the whole outline.
    const QColor hover(255, 255, 255, 8); // white at 3 %
    if (rect().adjusted(kCornerRoom, kCornerRoom, -kCornerRoom, -kCornerRoom).contains(dirty)) {
        p.fillRect(dirty, Palette::card());
        if (testAttribute(Qt::WA_UnderMouse))
            p.fillRect(dirty, hover);
    } else {
        const qreal border = m_model.selected ? 1.5 : 1.0;
        const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        p.setPen(QPen(m_model.selected ? Palette::accent() : Palette::line(), border));
        p.setBrush(Palette::card());
        p.drawRoundedRect(box, kCornerRadius, kCornerRadius);
        if (testAttribute(Qt::WA_UnderMouse)) {
            p.setPen(Qt::NoPen);
            p.setBrush(hover);
            p.drawRoundedRect(box, kCornerRadius, kCornerRadius);
        }
    }

    const qreal w = width();
    const qreal rowY = bottomRowY(height());
    // The once-a-second redraw asks for the bottom row alone: the texts above it are not laid out again.
    if (dirty.top() < rowY - kDividerGap - 1)
        paintUpperPart(p);

    // Divider and bottom row.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(kPadX, rowY - kDividerGap - 1, w - 2 * kPadX, 1), Palette::line());
    p.setRenderHint(QPainter::Antialiasing, true);

    // The countdown, seconds and a ring that empties with them, is its own view.
    qreal codeRight = w - kPadX;
    if (ringShare()) {
        codeRight = w - kPadX - kRingSize - 8 - secondsWidth(secondsText());
    } else if (!m_next->isHidden()) {
        codeRight = m_next->x();
    }

    // A tick that paints the countdown alone leaves the code be: it reads as when it was last painted.
    if (dirty.left() > m_codeEnd)
        return;

    // The code, every figure in a cell of the same width; on a tile too narrow for it, a smaller size
    // rather than running into the countdown.
    const QString code = shownCode();
    const auto digitCell = [](const QFontMetricsF& metrics) {
        qreal cell = 0;
        for (char16_t digit = u'0'; digit <= u'9'; ++digit)
            cell = std::max(cell, metrics.horizontalAdvance(QChar(digit)));
        return cell;
    };
    const auto codeWidth = [&code](const QFontMetricsF& metrics, qreal cell) {
        qreal width = 0;
        for (const QChar c : code)
            width +=
                (c == u' ' ? metrics.horizontalAdvance(c) : std::max(cell, metrics.horizontalAdvance(c))) +
                kCodeSpacing;
        return width - kCodeSpacing;
    };
    QFont codeFont = pixelFont(kCodePixels, QFont::Bold);
    const qreal room = codeRight - 10 - kPadX;
    const QFontMetricsF naturalMetrics(codeFont);
    const qreal natural = codeWidth(naturalMetrics, digitCell(naturalMetrics));
    if (natural > room && room > 0)
        codeFont.setPixelSize(std::max(kMinCodePixels, int(kCodePixels * room / natural)));
    const QFontMetricsF codeMetrics(codeFont);
    const qreal cell = digitCell(codeMetrics);
    m_codeEnd = kPadX + codeWidth(codeMetrics, cell) + 2;
    p.setFont(codeFont);
    p.setPen(codeColor());
    const qreal baseline = rowY + (kBottomRowHeight - codeMetrics.height()) / 2 + codeMetrics.ascent();
    qreal x = kPadX;
    for (const QChar c : code) {
        if (c == u' ') {
            x += codeMetrics.horizontalAdvance(c) + kCodeSpacing;
            continue;
        }
        const qreal advance = codeMetrics.horizontalAdvance(c);
        const qreal slot = std::max(cell, advance);
        p.drawText(QPointF(x + (slot - advance) / 2, baseline), QString(c));
        x += slot + kCodeSpacing;
    }
}

void AccountCard::showMenu() {
    if (m_menu)
        m_menu->close();
    // A child of its button, which screen readers then find it under.
    auto* menu = new QMenu(m_more);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("More"));
    // The entries act on the account the menu was opened for, whatever the card shows by then.
    const CardModel model = m_model;
    // Opened from the keyboard, the button has the focus back before an entry opens a dialog, so the
    // dialog gives it back to the button when it closes.
    const QPointer<QToolButton> opener = m_more->hasFocus() ? m_more : nullptr;
    const QPointer<AccountCard> self(this);
    const auto entry = [&](const QString& text, const char* value, CardRequest what) {
        QAction* action = menu->addAction(text);
        action->setData(QString::fromLatin1(value));
        connect(action, &QAction::triggered, menu, [menu, opener, self, what, account = model.account] {
            // Closed first also when a screen reader runs the entry, which leaves a menu open.
            menu->close();
            if (opener)
                opener->setFocus(Qt::PopupFocusReason);
            if (self && account)
                Q_EMIT self->requested(what, account);
        });
    };
    entry(QStringLiteral("Edit"), "edit", CardRequest::edit);
    entry(QStringLiteral("Show as QR code"), "qr", CardRequest::showQr);
    if (model.movable) {
        entry(QStringLiteral("Move earlier"), "earlier", CardRequest::moveEarlier);
        entry(QStringLiteral("Move later"), "later", CardRequest::moveLater);
    }
    entry(QStringLiteral("Delete"), "delete", CardRequest::remove);
    m_menu = menu;
    menu->popup(m_more->mapToGlobal(QPoint(m_more->width(), m_more->height())) -
                QPoint(menu->sizeHint().width(), 0));
}

void AccountCard::mousePressEvent(QMouseEvent* event) {
    // Accepted, so that the release comes back here and completes the click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void AccountCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool click =
        m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click && m_model.account)
        Q_EMIT requested(CardRequest::copy, m_model.account);
}

void AccountCard::enterEvent(QEnterEvent* event) {
    update();
    m_countdown->update(); // its picture shows the hover too
    QWidget::enterEvent(event);
}

void AccountCard::leaveEvent(QEvent* event) {
    update();
    m_countdown->update();
    QWidget::leaveEvent(event);
}

} // namespace veltrin
