#include "ui/about_quessa.h"

#include "core/async.h"
#include "platform/services.h"
#include "ui/pieces.h"
#include "ui/icons.h"
#include "ui/signature.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

namespace veltrin {

namespace {

const QString kSupportUrl = QStringLiteral("https://quessa.app/support");

constexpr int kMaxWidth = 560;

// A wrapped paragraph at a font size in pixels, its lines spaced at `lineHeight` times that size.
QLabel* paragraph(const QString& text, qreal pixels, qreal lineHeight, const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(pixelFont(pixels));
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    // A fixed height in pixels: Qt's proportional line height would multiply the font's whole line
    // (ascent, descent and leading) rather than its size.
    label->setText(QStringLiteral("<div style=\"line-height:%1px\">%2</div>")
                       .arg(pixels * lineHeight)
                       .arg(text.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

QCoro::Task<> openSupportPage() {
    Services& services = Services::instance();
    if (!services.hasUrlOpener())
        co_return;
    auto opening = services.urlOpener().open(QUrl(kSupportUrl));
    co_await opening;
}

} // namespace

AboutQuessaScreen::AboutQuessaScreen(QWidget* parent)
    : Page(QStringLiteral("About Quessa"), parent) {
    // The note takes the width up to its maximum; whatever is left goes to the sides in equal parts.
    auto* note = new QWidget;
    note->setObjectName(QStringLiteral("note"));
    note->setMaximumWidth(kMaxWidth);
    auto* column = new QVBoxLayout(note);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Makes the note the one to grow first: its labels alone would not ask for more than their hint.
    column->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Fixed));
    setScrollingColumn(note, QMargins(24, 24, 24, 40));

    const QString paragraphs[] = {
        QStringLiteral("Hi, I'm Quessa, and I make Veltrin Auth. I care, perhaps a little too much, about "
                       "getting the small things right."),
        QStringLiteral("I'm a big believer in privacy. The keys that protect your accounts are about as "
                       "personal as data gets, so Veltrin Auth keeps them encrypted on your own device. No "
                       "account, no ads, no tracking, and nothing is ever sent to me."),
        QStringLiteral(
            "Veltrin Auth is free, and it will stay free. Your support is what lets me keep making "
            "free privacy apps like this one. If this one suits you, my other apps might too: "
            "you'll find them at quessa.app."),
        QStringLiteral("So, from me to you: thank you. You're not just using an app — you're making this "
                       "whole way of living possible."),
    };
    const char* names[] = {"paragraph1", "paragraph2", "paragraph3", "paragraph4"};
    for (int i = 0; i < 4; ++i) {
        column->addWidget(paragraph(paragraphs[i], 15, 1.55, names[i], note));
        column->addSpacing(14);
    }

    auto* signature = new Signature(200, &Palette::text, note);
    signature->setObjectName(QStringLiteral("signature"));
    column->addWidget(signature, 0, Qt::AlignRight);
    column->addSpacing(24);

    auto* support = variantButton(QStringLiteral("Support my work"), "filled", note);
    support->setObjectName(QStringLiteral("support"));
    // White on the accent in every theme, so the icon needs no redrawing when the theme changes.
    support->setIcon(makeIcon(Icon::favorite, Qt::white, 18));
    support->setIconSize(QSize(18, 18));
    support->setCursor(Qt::PointingHandCursor);
    connect(support, &QPushButton::clicked, this, &AboutQuessaScreen::_support);
    column->addWidget(support, 0, Qt::AlignLeft);

    column->addSpacing(20);
    auto* divider = new QFrame(note);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setProperty("divider", "true");
    divider->setFixedHeight(1);
    column->addWidget(divider);
    column->addSpacing(20);

    auto* heading = new CapsLabel(QStringLiteral("Credits"), note);
    heading->setObjectName(QStringLiteral("creditsHeading"));
    column->addWidget(heading);
    column->addSpacing(10);
    auto* credits = paragraph(
        QStringLiteral("QR codes are read with open-source libraries: jsQR (Apache 2.0) in the browser "
                       "extension and zxing-cpp (Apache 2.0) in the app. Veltrin Auth is not affiliated "
                       "with Google, nor with the makers of Authy or 1Password. Google Authenticator is a "
                       "trademark of Google LLC."),
        12, 1.5, "credits", note);
    credits->setProperty("muted", true);
    column->addWidget(credits);
    column->addSpacing(20);

    auto* copyright = new QLabel(kCopyright, note);
    copyright->setObjectName(QStringLiteral("copyright"));
    copyright->setFont(pixelFont(11));
    copyright->setWordWrap(true);
    copyright->setProperty("muted", true);
    column->addWidget(copyright);
    column->addStretch(1);
}

void AboutQuessaScreen::_support() {
    startDetached(openSupportPage());
}

} // namespace veltrin
