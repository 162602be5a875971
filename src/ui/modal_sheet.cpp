#include "ui/modal_sheet.h"

#include "ui/theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <QCoroSignal>

namespace veltrin {

ModalSheet::ModalSheet(QWidget* parent, bool dismissible)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::Dialog)
    , m_window(parent ? parent->window() : nullptr)
    , m_dismissible(dismissible) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);

    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("dialogCard"));
    m_card->setMaximumWidth(460);
    m_card->setMinimumWidth(280);
    m_card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_body = new QVBoxLayout(m_card);
    m_body->setContentsMargins(24, 22, 24, 18);
    m_body->setSpacing(14);
    outer->addWidget(m_card, 0, Qt::AlignCenter);
    if (m_window)
        m_window->installEventFilter(this);
}

QHBoxLayout* ModalSheet::addButtonRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    m_body->addSpacing(4);
    m_body->addLayout(row);
    return row;
}

void ModalSheet::fitToWindow() {
    if (m_window)
        setGeometry(m_window->geometry());
}

void ModalSheet::showEvent(QShowEvent* event) {
    fitToWindow();
    QDialog::showEvent(event);
}

bool ModalSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        fitToWindow();
    return QDialog::eventFilter(watched, event);
}

void ModalSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    // The card in the dialogs' look: the panel colour in the outlined shape.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Palette::line(), 1));
    p.setBrush(Palette::panel());
    p.drawRoundedRect(QRectF(m_card->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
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
    dialog->open();
    const int result = co_await qCoro(&outcome, &Outcome::done);
    co_return result;
}

} // namespace veltrin

#include "modal_sheet.moc"
