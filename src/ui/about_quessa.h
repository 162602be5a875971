#pragma once

#include "ui/page.h"

#include <QString>

namespace veltrin {

// The maker's copyright notice, shown on this page and in the settings screen's about box.
inline const QString kCopyright = QStringLiteral("© 2026 Quessa. All rights reserved.");

// A note from the person who makes the app: four short paragraphs, the signature, a button that opens
// the support page in the browser, the credits and the copyright notice. It only reads; back returns to
// the page below.
class AboutQuessaScreen final : public Page {
    Q_OBJECT
public:
    explicit AboutQuessaScreen(QWidget* parent = nullptr);

private:
    // Hands the support page to the browser and moves on: whether it opened is the browser's business.
    void _support();
};

} // namespace veltrin
