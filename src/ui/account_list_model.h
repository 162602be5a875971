#pragma once

#include "core/account.h"
#include "core/date_time.h"
#include "core/vault.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace veltrin {

// The home list's view of the store: the accounts a search leaves, in the store's order, which one is
// selected, and each one's code at the time shown. It follows the store's signals, so a change made
// anywhere (a page, the browser extension, a restore) shows without anybody asking for a redraw.
class AccountListModel final : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // microseconds since the Unix epoch

    AccountListModel(std::shared_ptr<Vault> vault, Clock clock, QObject* parent = nullptr);

    // The accounts shown, and all of them.
    int count() const { return int(visible().size()); }
    int total() const { return int(m_vault->accounts.size()); }
    const AccountPtr& at(int position) const { return visible()[size_t(position)]; }
    // The position of an account among those shown, or -1.
    int positionOf(const AccountPtr& account) const;

    // A search narrows the list to the accounts whose service, account name or website holds the text
    // (any case); the selection goes back to the first.
    void setQuery(const QString& query);
    const QString& query() const { return m_query; }
    // Only the whole list can be reordered, not the results of a search.
    bool canReorder() const { return m_query.isEmpty(); }

    // The selected position, within the list (0 when it is empty).
    int selected() const;
    void select(int position);
    // Marked as selected on its card: there is a choice to show.
    bool showsSelection(int position) const { return position == selected() && count() > 1; }

    // Reads the clock: the time every code and countdown is shown for, until the next tick.
    void tick();
    const DateTime& now() const { return m_now; }
    // The account's code at the time shown (empty when its secret no longer decodes) and, for a
    // time-based account, the whole seconds left of its period.
    std::pair<QString, std::optional<qint64>> timeOf(const Account& account) const;

Q_SIGNALS:
    // The accounts shown changed: some came, went, moved or read differently.
    void changed();
    void selectionChanged();
    // The time moved on; only codes and countdowns can differ.
    void ticked();

private:
    const AccountList& visible() const { return m_query.isEmpty() ? m_vault->accounts : m_filtered; }
    // After any change of the store: the list again, the selection kept on its account where it can be.
    void storeChanged();
    void filter();
    void rememberSelected();
    QString code(const Account& account) const;

    std::shared_ptr<Vault> m_vault;
    Clock m_clock;
    QString m_query;
    AccountList m_filtered;
    int m_selected = 0;
    // The selected account, which a change of the store leaves selected wherever it moves.
    std::weak_ptr<Account> m_selectedAccount;
    DateTime m_now;
    qint64 m_wholeSeconds = 0;

    // The last code of each account and what it was made from: a code only changes with its period's
    // step or the account itself, so the once-a-second tick does not run the HMAC for every card.
    struct CodeMemo {
        QString secret;
        OtpType type;
        OtpAlgorithm algorithm;
        qint64 digits;
        qint64 factor; // the counter or the time step
        QString code;
        bool sameInputs(const CodeMemo& o) const {
            return secret == o.secret && type == o.type && algorithm == o.algorithm && digits == o.digits &&
                   factor == o.factor;
        }
    };
    mutable QHash<const Account*, CodeMemo> m_codes;
};

} // namespace veltrin
