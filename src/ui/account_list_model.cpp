#include "ui/account_list_model.h"

#include "core/text.h"
#include "core/totp.h"

#include <algorithm>

namespace veltrin {

namespace {
bool matches(const Account& account, const QString& q) {
    if (account.issuer.toLower().contains(q) || account.label.toLower().contains(q))
        return true;
    return std::any_of(account.domains.begin(), account.domains.end(),
                       [&q](const QString& domain) { return domain.toLower().contains(q); });
}
} // namespace

AccountListModel::AccountListModel(std::shared_ptr<Vault> vault, Clock clock, QObject* parent)
    : QObject(parent)
    , m_vault(std::move(vault))
    , m_clock(clock ? std::move(clock) : [] { return DateTime::nowUtc().micros; }) {
    const auto follow = [this] {
        storeChanged();
    };
    connect(m_vault.get(), &Vault::accountsInserted, this, follow);
    connect(m_vault.get(), &Vault::accountRemoved, this, follow);
    connect(m_vault.get(), &Vault::accountMoved, this, follow);
    connect(m_vault.get(), &Vault::accountChanged, this, follow);
    connect(m_vault.get(), &Vault::reset, this, follow);
    m_now = DateTime::fromUnixMicros(m_clock());
    m_wholeSeconds = unixSeconds(m_now.micros);
    rememberSelected();
}

int AccountListModel::positionOf(const AccountPtr& account) const {
    const AccountList& list = visible();
    const auto it = std::find(list.begin(), list.end(), account);
    return it == list.end() ? -1 : int(it - list.begin());
}

int AccountListModel::selected() const {
    return std::clamp(m_selected, 0, std::max(0, count() - 1));
}

void AccountListModel::select(int position) {
    position = std::clamp(position, 0, std::max(0, count() - 1));
    if (position == m_selected)
        return;
    m_selected = position;
    rememberSelected();
    Q_EMIT selectionChanged();
}

void AccountListModel::rememberSelected() {
    m_selectedAccount = count() > 0 ? at(selected()) : nullptr;
}

void AccountListModel::setQuery(const QString& query) {
    if (query == m_query)
        return;
    m_query = query;
    m_selected = 0;
    filter();
    rememberSelected();
    Q_EMIT changed();
}

void AccountListModel::filter() {
    m_filtered.clear();
    const QString q = trimmed(m_query).toLower();
    if (m_query.isEmpty())
        return;
    for (const AccountPtr& account : m_vault->accounts)
        if (q.isEmpty() || matches(*account, q))
            m_filtered.push_back(account);
}

void AccountListModel::storeChanged() {
    // The selection stays with its account; when that one is gone, the one now in its place takes it.
    filter();
    if (const AccountPtr before = m_selectedAccount.lock()) {
        if (const int position = positionOf(before); position >= 0)
            m_selected = position;
    }
    m_selected = selected();
    rememberSelected();
    // A change shows with the codes of the moment.
    m_now = DateTime::fromUnixMicros(m_clock());
    m_wholeSeconds = unixSeconds(m_now.micros);
    if (m_codes.size() > 2 * qsizetype(m_vault->accounts.size()) + 64)
        m_codes.clear(); // entries of deleted accounts, now and then
    Q_EMIT changed();
}

void AccountListModel::tick() {
    m_now = DateTime::fromUnixMicros(m_clock());
    m_wholeSeconds = unixSeconds(m_now.micros);
    Q_EMIT ticked();
}

std::pair<QString, std::optional<qint64>> AccountListModel::timeOf(const Account& account) const {
    if (account.type != OtpType::totp)
        return {code(account), std::nullopt};
    // A period of zero only comes from a damaged file; such a card shows no code rather than dividing by
    // zero.
    if (account.period <= 0)
        return {};
    const qint64 period = account.period;
    return {code(account), period - ((m_wholeSeconds % period) + period) % period};
}

QString AccountListModel::code(const Account& account) const {
    const qint64 factor =
        account.type == OtpType::hotp ? account.counter : totpStep(m_now.unixMicros(), account.period);
    CodeMemo inputs{account.secret, account.type, account.algorithm, account.digits, factor, {}};
    if (const auto it = m_codes.constFind(&account); it != m_codes.constEnd() && it->sameInputs(inputs))
        return it->code;
    try {
        inputs.code = account.codeAt(m_now);
    } catch (const std::exception&) {
        // A secret that no longer decodes: the card shows no code.
    }
    // One left over from a deleted account only ever matches inputs that make the same code.
    m_codes.insert(&account, inputs);
    return inputs.code;
}

} // namespace veltrin
