#include "ui/modal_sheet.h"

#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace veltrin {

namespace {
// A scroll area that asks for the whole of its contents, so it only scrolls when the window is too
// short for them. Its width is the card's.
class FittingScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QWidget* contents = widget();
        if (!contents)
            return QScrollArea::sizeHint();
        // Wrapped texts are as tall as the width they get.
        const int width = viewport()->width() > 0 ? viewport()->width() : contents->sizeHint().width();
        return {0, contents->hasHeightForWidth() ? contents->heightForWidth(width)
                                                 : contents->sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {0, 80}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        if (event->oldSize().width() != event->size().width())
            updateGeometry();
    }
};

// Every sheet on screen, in the order they were shown.
QList<ModalSheet*>& shownSheets() {
    static QList<ModalSheet*> sheets;
    return sheets;
}
} // namespace

ModalSheet::ModalSheet(QWidget* parent, bool dismissible)
    : QDialog(parent ? parent->window() : nullptr)
    , m_window(parent ? parent->window() : nullptr)
    , m_focusBefore(QApplication::focusWidget())
    , m_dismissible(dismissible) {
    // A child of the window, not a window of its own (QDialog makes itself one unless told otherwise).
    setWindowFlags(Qt::Widget);
    setObjectName(QStringLiteral("modalSheet"));
    // The style's hook: a dialog may rename itself, and still be drawn clear over its backdrop.
    setProperty("sheet", true);
    setAttribute(Qt::WA_StyledBackground, false);
    hide();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* row = new QHBoxLayout;
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("dialogCard"));
    m_card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(0, 22, 0, 18);
    m_column->setSpacing(0);
    // The contents scroll when the window is too short for them; the buttons stay in view below.
    auto* scroll = new FittingScrollArea(m_card);
    scroll->setObjectName(QStringLiteral("sheetScroll"));
    // Not a Tab stop of its own: Tab goes to the controls inside, and the area scrolls them into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* contents = new QWidget(scroll);
    contents->setObjectName(QStringLiteral("sheetContents"));
    m_body = new QVBoxLayout(contents);
    m_body->setContentsMargins(24, 0, 24, 0);
    m_body->setSpacing(14);
    scroll->setWidget(contents);
    contents->setAutoFillBackground(false); // setWidget turned it on
    m_column->addWidget(scroll, 1);
    row->addStretch(1);
    row->addWidget(m_card);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
}

ModalSheet::~ModalSheet() {
    shownSheets().removeAll(this);
    qApp->removeEventFilter(this);
}

void ModalSheet::setTitle(const QString& title) {
    setWindowTitle(title);
    setAccessibleName(title);
    auto* label = new QLabel(title, m_card);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setWordWrap(true);
    m_body->insertWidget(0, label);
}

QHBoxLayout* ModalSheet::addButtonRow() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(24, 18, 24, 0);
    row->setSpacing(8);
    row->addStretch(1);
    m_column->addLayout(row);
    return row;
}

bool ModalSheet::covers(const QWidget* widget) {
    if (!widget)
        return false;
    for (const ModalSheet* sheet : shownSheets())
        if (sheet->m_window == widget->window() && !sheet->contains(widget))
            return true;
    return false;
}

bool ModalSheet::onTop() const {
    const QList<ModalSheet*>& shown = shownSheets();
    for (auto it = shown.crbegin(); it != shown.crend(); ++it)
        if ((*it)->m_window == m_window)
            return *it == this;
    return false;
}

bool ModalSheet::contains(const QObject* object) const {
    for (const QObject* o = object; o; o = o->parent())
        if (o == this)
            return true;
    return false;
}

void ModalSheet::resizeEvent(QResizeEvent* event) {
    // As wide as a comfortable dialog, narrower only when the window is.
    m_card->setFixedWidth(qBound(240, width() - 48, 460));
    QDialog::resizeEvent(event);
}

void ModalSheet::showEvent(QShowEvent* event) {
    if (m_window) {
        setGeometry(m_window->rect());
        m_window->installEventFilter(this);
    }
    raise();
    shownSheets().removeAll(this);
    shownSheets().append(this);
    // What had the focus before the sheet was built (its builder may have focused a field of its own
    // since), unless something else outside took it meanwhile.
    if (QWidget* now = QApplication::focusWidget(); now && !contains(now))
        m_focusBefore = now;
    qApp->installEventFilter(this);
    // The field the dialog's builder gave focus to before it showed, if any.
    QPointer<QWidget> wanted = focusWidget();
    QDialog::showEvent(event);
    if (!contains(QApplication::focusWidget())) {
        if (wanted && wanted != this && isAncestorOf(wanted))
            wanted->setFocus(Qt::OtherFocusReason);
        else
            focusNextChild();
    }
}

void ModalSheet::hideEvent(QHideEvent* event) {
    shownSheets().removeAll(this);
    qApp->removeEventFilter(this);
    if (m_focusBefore)
        m_focusBefore->setFocus();
    QDialog::hideEvent(event);
}

bool ModalSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) {
        setGeometry(m_window->rect());
        return false;
    }
    if (!isVisible() || !watched->isWidgetType() || !onTop())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    // Only the sheet's own window is shut out; other windows (a file panel it opened) work as usual.
    if (widget->window() != m_window || contains(widget))
        return false;
    switch (event->type()) {
    case QEvent::FocusIn:
        // Hiding a sheet first hands its focus on to the window outside it; by the time this runs, the
        // sheet may be closed and the focus given back to its opener, which must keep it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Only while the focus is still outside: a later move inside stands.
                if (isVisible() && onTop() && !contains(QApplication::focusWidget()))
                    focusNextChild();
            },
            Qt::QueuedConnection);
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
        return true;
    default:
        return false;
    }
}

void ModalSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 120));
}

void ModalSheet::mousePressEvent(QMouseEvent* event) {
    if (m_dismissible && !m_card->geometry().contains(event->position().toPoint()))
        reject();
    else
        QDialog::mousePressEvent(event);
}

namespace {
// Lives in the waiting coroutine's frame, so it outlives the dialog it listens to.
class Outcome final : public QObject {
    Q_OBJECT
public:
Q_SIGNALS:
    void done(int result);
};
} // namespace

QCoro::Task<int> showModal(QDialog* dialog) {
    Outcome outcome;
    QObject::connect(dialog, &QDialog::finished, &outcome, &Outcome::done);
    QObject::connect(dialog, &QObject::destroyed, &outcome,
                     [&outcome] { Q_EMIT outcome.done(QDialog::Rejected); });
    QPointer<QDialog> guard(dialog);
    // The control that opened the dialog has the focus again when it closes.
    QPointer<QWidget> opener = QApplication::focusWidget();
    dialog->open();
    // QCoro resumes from a queued call, so the dialog is kept until its caller has read it and deleted
    // with the next turn of the event loop.
    const int result = co_await qCoro(&outcome, &Outcome::done);
    if (guard)
        guard->deleteLater();
    if (opener && opener->isVisible() && opener->isEnabled())
        opener->setFocus(Qt::OtherFocusReason);
    co_return result;
}

QCoro::Task<bool> confirm(ModalSheet* sheet, QString confirmText, const char* variant, QString cancelText) {
    QHBoxLayout* row = sheet->addButtonRow();
    QPushButton* cancel = variantButton(cancelText, "text", sheet->card());
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton* ok = variantButton(confirmText, variant, sheet->card());
    ok->setObjectName(QStringLiteral("confirm"));
    row->addWidget(cancel);
    row->addWidget(ok);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, sheet, &QDialog::accept);
    if (qstrcmp(variant, "destructive") == 0)
        cancel->setFocus();
    else
        ok->setDefault(true);
    auto showing = showModal(sheet);
    const int result = co_await showing;
    co_return result == QDialog::Accepted;
}

} // namespace veltrin

#include "modal_sheet.moc"
