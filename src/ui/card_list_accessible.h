#pragma once

#include "core/account.h"

#include <QAccessible>
#include <QString>

#include <optional>

namespace veltrin {

class CardArea;

// How screen readers see the account list: a list with an item for every account shown, in order, whether
// its card is in view or not (only cards in view exist as widgets). An item reads the issuer, the account
// name and the code digit by digit; its description is the kind and the seconds left. Pressing it copies
// the code; its other actions select it and move it earlier or later. The buttons of a card in view are
// the item's children.
void installCardListAccessible();

// An item's name and description.
QString accountItemName(const Account& account, const QString& code);
QString accountItemDescription(const Account& account, std::optional<qint64> secondsLeft);

// The item for a position of the area; the area registers it and keeps its id.
QAccessibleInterface* newAccountItemAccessible(CardArea* area, int position);

} // namespace veltrin
