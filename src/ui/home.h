#pragma once

#include "core/vault.h"

#include <QLabel>
#include <QWidget>

#include <memory>

namespace veltrin {

// The screen users live in: every account with its live code.
class HomeScreen final : public QWidget {
    Q_OBJECT
public:
    explicit HomeScreen(std::shared_ptr<Vault> vault, QWidget* parent = nullptr);

    // Redraws after the vault changed elsewhere.
    void refresh();

private:
    std::shared_ptr<Vault> m_vault;
    QLabel* m_summary;
};

} // namespace veltrin
