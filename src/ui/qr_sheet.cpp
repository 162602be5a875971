#include "ui/qr_sheet.h"

#include "core/format_error.h"
#include "core/google_migration.h"
#include "core/otpauth_uri.h"
#include "core/qr_image.h"
#include "ui/backup_ui.h"
#include "ui/pieces.h"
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
class SecretSheet : public ModalSheet {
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

// The export's one sheet: first the choice of accounts, all of them ticked, then the codes of the chosen
// ones, one at a time.
class GoogleExportSheet final : public SecretSheet {
public:
    GoogleExportSheet(QWidget* parent, AccountList carried, const QStringList& leftOut);

private:
    void buildChoice(const QStringList& leftOut);
    void buildButtons();
    void showCodes();
    void turnTo(int index);

    AccountList m_carried;
    std::vector<QString> m_links;
    int m_page = 0;
    QWidget* m_choice = nullptr;
    QListWidget* m_list = nullptr;
    QrCodeView* m_view = nullptr;
    QPushButton* m_previous = nullptr;
    QLabel* m_position = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_show = nullptr;
    QPushButton* m_close = nullptr;
};

GoogleExportSheet::GoogleExportSheet(QWidget* parent, AccountList carried, const QStringList& leftOut)
    : SecretSheet(parent)
    , m_carried(std::move(carried)) {
    setObjectName(QStringLiteral("googleExportDialog"));
    setTitle(QStringLiteral("Export for Google Authenticator"));
    buildChoice(leftOut);
    body()->addWidget(
        warningRow(QStringLiteral("Anyone who sees these codes can make your login codes."), card()));
    m_view = new QrCodeView(card());
    m_view->hide();
    body()->addWidget(m_view, 1);
    buildButtons();
    m_list->setFocus();
}

void GoogleExportSheet::buildChoice(const QStringList& leftOut) {
    m_choice = new QWidget(card());
    auto* column = new QVBoxLayout(m_choice);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(body()->spacing());
    column->addWidget(wrappedLabel(QStringLiteral("Choose the accounts to move. In Google Authenticator on "
                                                  "your phone, choose Transfer accounts, then Import "
                                                  "accounts, and scan each code."),
                                   m_choice));
    m_list = new QListWidget(m_choice);
    m_list->setObjectName(QStringLiteral("accountList"));
    m_list->setAccessibleName(QStringLiteral("Accounts to export"));
    m_list->setItemDelegate(new ChoiceDelegate(m_list));
    // Rows with room around their text, as tall as up to eight of them; more scroll. (The style sheet
    // sets the rows' font.)
    m_list->ensurePolished();
    const int rowHeight = m_list->fontMetrics().height() + 12;
    for (const AccountPtr& account : m_carried) {
        auto* item = new QListWidgetItem(nameOf(*account), m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setSizeHint(QSize(0, rowHeight));
    }
    m_list->setCurrentRow(0);
    m_list->setFixedHeight(std::min(m_list->count(), 8) * rowHeight + 2 * m_list->frameWidth());
    column->addWidget(m_list);
    if (!leftOut.isEmpty()) {
        auto* note = wrappedLabel(QStringLiteral("Left out, as Google Authenticator can't take them: ") +
                                      leftOut.join(QStringLiteral(", ")) + u'.',
                                  m_choice);
        note->setObjectName(QStringLiteral("leftOut"));
        note->setProperty("muted", true);
        column->addWidget(note);
    }
    body()->addWidget(m_choice);
}

void GoogleExportSheet::buildButtons() {
    QHBoxLayout* row = addButtonRow();
    m_previous = variantButton(QStringLiteral("Previous"), "outlined", card());
    m_position = new QLabel(card());
    m_position->setObjectName(QStringLiteral("position"));
    m_next = variantButton(QStringLiteral("Next"), "outlined", card());
    // Before the row's stretch: the steps on the left, closing on the right.
    row->insertWidget(0, m_previous);
    row->insertWidget(1, m_position);
    row->insertWidget(2, m_next);
    m_previous->hide();
    m_position->hide();
    m_next->hide();
    m_cancel = variantButton(QStringLiteral("Cancel"), "text", card());
    m_show = variantButton(QStringLiteral("Show"), "filled", card());
    // Cancel is the default, as before deleting or a plain export: showing secrets takes a choice.
    m_cancel->setDefault(true);
    m_close = variantButton(QStringLiteral("Close"), "filled", card());
    m_close->hide();
    row->addWidget(m_cancel);
    row->addWidget(m_show);
    row->addWidget(m_close);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_show, &QPushButton::clicked, this, &GoogleExportSheet::showCodes);
    connect(m_previous, &QPushButton::clicked, this, [this] { turnTo(m_page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { turnTo(m_page + 1); });
    connect(m_list, &QListWidget::itemChanged, this, [this] {
        bool any = false;
        for (int i = 0; i < m_list->count(); ++i)
            any = any || m_list->item(i)->checkState() == Qt::Checked;
        m_show->setEnabled(any);
    });
}

void GoogleExportSheet::showCodes() {
    AccountList chosen;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->checkState() == Qt::Checked)
            chosen.push_back(m_carried[size_t(i)]);
    m_links = writeGoogleMigration(chosen);
    m_choice->hide();
    m_cancel->hide();
    m_show->hide();
    m_view->show();
    m_close->show();
    m_close->setDefault(true);
    const bool steps = m_links.size() > 1;
    m_previous->setVisible(steps);
    m_position->setVisible(steps);
    m_next->setVisible(steps);
    turnTo(0);
    (steps ? m_next : m_close)->setFocus(Qt::OtherFocusReason);
}

void GoogleExportSheet::turnTo(int index) {
    m_page = index;
    const int count = int(m_links.size());
    m_view->setText(m_links[size_t(index)]);
    m_position->setText(QStringLiteral("%1 of %2").arg(index + 1).arg(count));
    m_view->setAccessibleName(QStringLiteral("QR code %1 of %2").arg(index + 1).arg(count));
    // A step button that has just gone out of use passes the focus on rather than dropping it.
    QWidget* focused = QApplication::focusWidget();
    m_previous->setEnabled(index > 0);
    m_next->setEnabled(index + 1 < count);
    if ((focused == m_previous || focused == m_next) && !focused->isEnabled())
        (m_next->isEnabled() ? m_next : m_previous)->setFocus(Qt::OtherFocusReason);
}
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
    // Cancel is the default, as before deleting or a plain export: showing a secret takes a choice.
    cancel->setDefault(true);
    cancel->setFocus();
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
    auto* sheet = new GoogleExportSheet(screen, std::move(carried), leftOut);
    co_await showModal(sheet);
}

} // namespace veltrin
