/*
 * Builds the root widget, whose layout and centred title label are its children, so Qt deletes
 * them along with it.
 */
#include "app/veltrin_auth_app.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrin {

VeltrinAuthApp::VeltrinAuthApp(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Veltrin Auth"), this);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
}

} // namespace veltrin
