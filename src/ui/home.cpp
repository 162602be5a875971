#include "ui/home.h"

#include <QLabel>
#include <QVBoxLayout>

namespace veltrin {

HomeScreen::HomeScreen(std::shared_ptr<Vault> vault, QWidget* parent)
    : QWidget(parent)
    , m_vault(std::move(vault)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 14, 20, 14);
    auto* title = new QLabel(QStringLiteral("Veltrin Auth"), bar);
    title->setObjectName(QStringLiteral("topBarTitle"));
    barLayout->addWidget(title);
    layout->addWidget(bar);
    m_summary = new QLabel(this);
    m_summary->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_summary, 1);
    refresh();
}

void HomeScreen::refresh() {
    const auto n = m_vault->accounts.size();
    m_summary->setText(n == 0 ? tr("No accounts yet") : tr("%n account(s)", nullptr, int(n)));
}

} // namespace veltrin
