#include "ui/add.h"

#include "core/domain.h"
#include "core/text.h"
#include "ui/home.h"
#include "ui/modal_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace veltrin {

namespace {
// A scroll area that asks for the whole of its contents, so it only scrolls when the window is too
// small for them.
class FittingScrollArea final : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override {
        const QWidget* contents = widget();
        if (!contents)
            return QScrollArea::sizeHint();
        const QSize inner = contents->sizeHint();
        return {std::max(inner.width(), 380), inner.height()};
    }
    QSize minimumSizeHint() const override { return {120, 80}; }
};

QLineEdit* addField(QVBoxLayout* column, QWidget* parent, const QString& caption, const QString& text,
                    const char* name) {
    auto* label = new QLabel(caption, parent);
    label->setFont(pixelFont(12, QFont::Medium));
    label->setProperty("muted", true);
    auto* field = new QLineEdit(text, parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setAccessibleName(caption);
    label->setBuddy(field);
    column->addSpacing(4);
    column->addWidget(label);
    column->addWidget(field);
    return field;
}

struct Entered {
    QString service;
    QString account;
    QString website;
};
} // namespace

QStringList domainsFromField(const QString& text) {
    QStringList domains;
    for (const QString& piece : text.split(u',')) {
        const QString host = normalizeDomain(piece);
        if (!host.isEmpty() && !domains.contains(host))
            domains.append(host);
    }
    return domains;
}

QCoro::Task<bool> showAccountDialog(QWidget* parent, AccountPtr account, QString confirmLabel, QString title,
                                    DateTime now) {
    QString code;
    try {
        code = groupCode(account->codeAt(now));
    } catch (const std::exception&) {
        // An account whose stored secret no longer decodes still opens, without a code.
        code = QStringLiteral("—");
    }

    auto* sheet = new ModalSheet(parent);
    sheet->setObjectName(QStringLiteral("accountDialog"));
    sheet->setWindowTitle(title);
    QWidget* card = sheet->card();

    auto* heading = new QLabel(title, card);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    heading->setFont(pixelFont(20, QFont::Bold));
    heading->setWordWrap(true);
    sheet->body()->addWidget(heading);

    auto* scroll = new FittingScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* contents = new QWidget(scroll);
    contents->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(contents);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* codeLabel = new QLabel(code, contents);
    codeLabel->setObjectName(QStringLiteral("code"));
    QFont codeFont = pixelFont(32, QFont::DemiBold);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    codeLabel->setFont(codeFont);
    codeLabel->setAccessibleName(spokenCode(QString(code).remove(u' ')));
    codeLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    column->addWidget(codeLabel);
    column->addSpacing(4);

    QLineEdit* service =
        addField(column, contents, QStringLiteral("Service (e.g. GitHub)"), account->issuer, "service");
    QLineEdit* accountName =
        addField(column, contents, QStringLiteral("Account (e.g. your email)"), account->label, "account");
    QLineEdit* website = addField(column, contents, QStringLiteral("Website (optional)"),
                                  account->domains.join(QStringLiteral(", ")), "website");
    auto* help =
        new QLabel(QStringLiteral("e.g. github.com. The browser extension only fills codes here."), contents);
    help->setObjectName(QStringLiteral("websiteHelp"));
    help->setFont(pixelFont(12));
    help->setProperty("muted", true);
    help->setWordWrap(true);
    help->setMaximumHeight(2 * help->fontMetrics().lineSpacing() + 2);
    column->addWidget(help);
    scroll->setWidget(contents);
    contents->setAutoFillBackground(false); // setWidget turned it on
    sheet->body()->addWidget(scroll, 1);

    QHBoxLayout* row = sheet->addButtonRow();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), card);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setProperty("variant", "text");
    auto* confirm = new QPushButton(confirmLabel, card);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setProperty("variant", "filled");
    row->addWidget(cancel);
    row->addWidget(confirm);

    // The texts are taken when the user confirms, while the dialog still exists.
    auto entered = std::make_shared<std::optional<Entered>>();
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, sheet, [=] {
        *entered = Entered{service->text(), accountName->text(), website->text()};
        sheet->accept();
    });
    service->setFocus();

    const int result = co_await showModal(sheet);
    if (result != QDialog::Accepted || !*entered)
        co_return false;
    account->issuer = trimmed((*entered)->service);
    account->label = trimmed((*entered)->account);
    account->domains = domainsFromField((*entered)->website);
    co_return true;
}

} // namespace veltrin
