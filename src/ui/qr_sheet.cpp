#include "ui/qr_sheet.h"

#include "core/format_error.h"
#include "core/google_migration.h"
#include "core/otpauth_uri.h"
#include "core/qr_image.h"
#include "ui/backup_ui.h"
#include "ui/home.h"
#include "ui/icons.h"
#include "ui/modal_sheet.h"
#include "ui/theme.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace veltrin {

namespace {
QAccessibleInterface* qrAccessibleFactory(const QString&, QObject* object) {
    if (auto* view = qobject_cast<QrCodeView*>(object))
        return new QAccessibleWidget(view, QAccessible::Graphic);
    return nullptr;
}

// An account as lists name it: "ACME (jane)", or whichever of the two it has.
QString nameOf(const Account& account) {
    if (!account.issuer.isEmpty() && !account.label.isEmpty())
        return account.issuer + QStringLiteral(" (") + account.label + u')';
    return accountTitle(account);
}

QLabel* wrappedLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The one line that says what a code on screen gives away.
QWidget* warningRow(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(new IconView(Icon::warning, 20, &Palette::red, row), 0, Qt::AlignTop);
    auto* label = wrappedLabel(text, row);
    label->setObjectName(QStringLiteral("warning"));
    layout->addWidget(label, 1);
    return row;
}

// Rows with a check box: Fusion outlines it in a shade of the window colour, which vanishes into a dark
// list, so each box gets an outline in the muted colour, seen in every theme.
class ChoiceDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem item(option);
        initStyleOption(&item, index);
        const QWidget* view = option.widget;
        const QRect box = (view ? view->style() : QApplication::style())
                              ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, view);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(Palette::muted(), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
    }
};

// A sheet with a secret on it: it closes as soon as the app goes to the background, when another app
// comes forward or the window is minimised; when the app locks, the gate closes it with every other
// dialog. It is wider than other sheets where the window allows, for a larger code.
class SecretSheet final : public ModalSheet {
public:
    explicit SecretSheet(QWidget* parent)
        : ModalSheet(parent) {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive && isVisible())
                reject();
        });
        if (parentWidget())
            parentWidget()->installEventFilter(this);
        body()->setContentsMargins(20, 20, 20, 16);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::WindowStateChange &&
            parentWidget()->isMinimized() && isVisible())
            reject();
        return ModalSheet::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override {
        ModalSheet::resizeEvent(event);
        card()->setFixedWidth(qBound(240, width() - 48, 520));
    }
};
} // namespace

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("qrCode"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Qt keeps one of each factory however often it is installed; an interface it made before this view
    // was whole is dropped, so the next query makes ours.
    QAccessible::installFactory(qrAccessibleFactory);
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(this);
        made && made->role() != QAccessible::Graphic)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void QrCodeView::setText(const QString& text) {
    try {
        m_code = encodeQr(text, 1);
        m_problem.clear();
    } catch (const FormatError& e) {
        m_code = QImage();
        m_problem = e.message();
    }
    update();
}

QRect QrCodeView::codeRect() const {
    if (m_code.isNull())
        return {};
    const qreal ratio = devicePixelRatioF();
    const int room = int(std::min(width(), height()) * ratio);
    const int moduleSize = std::max(1, room / m_code.width());
    const int side = int(m_code.width() * moduleSize / ratio);
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_code.isNull()) {
        p.setPen(Palette::muted());
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_problem);
        return;
    }
    // Scaled by a whole factor without smoothing: every module stays a crisp square. The quiet zone's
    // corners are rounded off, well clear of the modules, so it sits on a dark card as a white plate.
    const QRect box = codeRect();
    const int devicePixels = int(box.width() * devicePixelRatioF());
    QImage scaled = m_code.scaled(devicePixels, devicePixels, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    scaled.setDevicePixelRatio(devicePixelRatioF());
    QPainterPath plate;
    plate.addRoundedRect(QRectF(box), 8, 8);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(plate);
    p.drawImage(box.topLeft(), scaled);
}

QCoro::Task<> showAccountQr(QWidget* parent, AccountPtr account) {
    auto* sheet = new SecretSheet(parent);
    sheet->setObjectName(QStringLiteral("qrDialog"));
    sheet->setTitle(QStringLiteral("QR code for ") + nameOf(*account));
    sheet->body()->addWidget(warningRow(
        QStringLiteral("Anyone who sees this code can make this account's login codes."), sheet->card()));
    auto* view = new QrCodeView(sheet->card());
    view->setAccessibleName(QStringLiteral("Setup QR code"));
    view->hide();
    sheet->body()->addWidget(view, 1);

    QHBoxLayout* row = sheet->addButtonRow();
    auto* cancel = variantButton(QStringLiteral("Cancel"), "text", sheet->card());
    auto* show = variantButton(QStringLiteral("Show"), "filled", sheet->card());
    auto* close = variantButton(QStringLiteral("Close"), "filled", sheet->card());
    close->hide();
    row->addWidget(cancel);
    row->addWidget(show);
    row->addWidget(close);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    QObject::connect(show, &QPushButton::clicked, sheet, [=] {
        // The link of this moment: an HOTP account's counter may have moved since the sheet opened.
        view->setText(toOtpauthUri(*account));
        view->show();
        cancel->hide();
        show->hide();
        close->show();
        close->setDefault(true);
        close->setFocus(Qt::OtherFocusReason);
    });
    show->setDefault(true);
    show->setFocus();
    co_await showModal(sheet);
}

QCoro::Task<> exportGoogleFlow(QWidget* screen_, std::shared_ptr<Vault> vault) {
    QPointer<QWidget> screen(screen_);
    if (vault->accounts.empty()) {
        _say(screen, QStringLiteral("There are no accounts to export yet."));
        co_return;
    }
    AccountList carried;
    QStringList leftOut;
    for (const AccountPtr& account : vault->accounts) {
        if (const std::optional<QString> limit = googleMigrationLimit(*account))
            leftOut << nameOf(*account) + QStringLiteral(" (") + *limit + u')';
        else
            carried.push_back(account);
    }
    if (carried.empty()) {
        _say(screen,
             QStringLiteral("Google Authenticator can't take any of your accounts: it only has 6- and "
                            "8-digit codes that change every 30 seconds."));
        co_return;
    }

    auto* sheet = new SecretSheet(screen);
    sheet->setObjectName(QStringLiteral("googleExportDialog"));
    sheet->setTitle(QStringLiteral("Export for Google Authenticator"));
    QWidget* card = sheet->card();

    // First the choice of accounts.
    auto* intro = wrappedLabel(QStringLiteral("Choose the accounts to move. In Google Authenticator on your "
                                              "phone, choose Transfer accounts, then Import accounts, and "
                                              "scan each code."),
                               card);
    sheet->body()->addWidget(intro);
    auto* list = new QListWidget(card);
    list->setObjectName(QStringLiteral("accountList"));
    list->setAccessibleName(QStringLiteral("Accounts to export"));
    list->setItemDelegate(new ChoiceDelegate(list));
    // Rows with room around their text, as tall as up to eight of them; more scroll. (The style sheet
    // sets the rows' font.)
    list->ensurePolished();
    const int rowHeight = list->fontMetrics().height() + 12;
    for (const AccountPtr& account : carried) {
        auto* item = new QListWidgetItem(nameOf(*account), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setSizeHint(QSize(0, rowHeight));
    }
    list->setCurrentRow(0);
    list->setFixedHeight(std::min(list->count(), 8) * rowHeight + 2 * list->frameWidth());
    sheet->body()->addWidget(list);
    QLabel* leftOutNote = nullptr;
    if (!leftOut.isEmpty()) {
        leftOutNote = wrappedLabel(QStringLiteral("Left out, as Google Authenticator can't take them: ") +
                                       leftOut.join(QStringLiteral(", ")) + u'.',
                                   card);
        leftOutNote->setObjectName(QStringLiteral("leftOut"));
        leftOutNote->setProperty("muted", true);
        sheet->body()->addWidget(leftOutNote);
    }
    sheet->body()->addWidget(
        warningRow(QStringLiteral("Anyone who sees these codes can make your login codes."), card));

    // Then the codes, one at a time.
    auto* view = new QrCodeView(card);
    view->hide();
    sheet->body()->addWidget(view, 1);

    QHBoxLayout* row = sheet->addButtonRow();
    auto* previous = variantButton(QStringLiteral("Previous"), "outlined", card);
    auto* position = new QLabel(card);
    position->setObjectName(QStringLiteral("position"));
    auto* next = variantButton(QStringLiteral("Next"), "outlined", card);
    // Before the row's stretch: the steps on the left, closing on the right.
    row->insertWidget(0, previous);
    row->insertWidget(1, position);
    row->insertWidget(2, next);
    for (QWidget* w :
         {static_cast<QWidget*>(previous), static_cast<QWidget*>(position), static_cast<QWidget*>(next)})
        w->hide();
    auto* cancel = variantButton(QStringLiteral("Cancel"), "text", card);
    auto* show = variantButton(QStringLiteral("Show"), "filled", card);
    auto* close = variantButton(QStringLiteral("Close"), "filled", card);
    close->hide();
    row->addWidget(cancel);
    row->addWidget(show);
    row->addWidget(close);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::accept);
    QObject::connect(list, &QListWidget::itemChanged, show, [list, show] {
        bool any = false;
        for (int i = 0; i < list->count(); ++i)
            any = any || list->item(i)->checkState() == Qt::Checked;
        show->setEnabled(any);
    });

    auto links = std::make_shared<std::vector<QString>>();
    auto page = std::make_shared<int>(0);
    const auto turnTo = [=](int index) {
        *page = index;
        const int count = int(links->size());
        view->setText((*links)[size_t(index)]);
        position->setText(QStringLiteral("%1 of %2").arg(index + 1).arg(count));
        view->setAccessibleName(QStringLiteral("QR code %1 of %2").arg(index + 1).arg(count));
        // A step button that has just gone out of use passes the focus on rather than dropping it.
        QWidget* focused = QApplication::focusWidget();
        previous->setEnabled(index > 0);
        next->setEnabled(index + 1 < count);
        if ((focused == previous || focused == next) && !focused->isEnabled())
            (next->isEnabled()       ? next
             : previous->isEnabled() ? previous
                                     : close)
                ->setFocus(Qt::OtherFocusReason);
    };
    QObject::connect(previous, &QPushButton::clicked, sheet, [=] { turnTo(*page - 1); });
    QObject::connect(next, &QPushButton::clicked, sheet, [=] { turnTo(*page + 1); });
    QObject::connect(show, &QPushButton::clicked, sheet, [=] {
        AccountList chosen;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked)
                chosen.push_back(carried[size_t(i)]);
        *links = writeGoogleMigration(chosen);
        if (links->empty())
            return;
        intro->hide();
        list->hide();
        if (leftOutNote)
            leftOutNote->hide();
        cancel->hide();
        show->hide();
        view->show();
        close->show();
        close->setDefault(true);
        if (links->size() > 1) {
            previous->show();
            position->show();
            next->show();
        }
        turnTo(0);
        (links->size() > 1 ? static_cast<QWidget*>(next) : close)->setFocus(Qt::OtherFocusReason);
    });
    show->setDefault(true);
    list->setFocus();
    co_await showModal(sheet);
}

} // namespace veltrin
