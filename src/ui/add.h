#pragma once

#include "core/account.h"
#include "core/date_time.h"

#include <QString>

#include <QCoroTask>

class QWidget;

namespace veltrin {

// The dialog that shows an account's current code and lets the user confirm or change its service,
// account name and websites. Completes with true only when the user pressed the confirming button; the
// account's issuer, label and domains have then been changed in place. Cancel, Escape, a click outside
// and the parent going away all give false and leave the account untouched. The code is the one at
// `now`; nothing is saved here.
QCoro::Task<bool> showAccountDialog(QWidget* parent, AccountPtr account, QString confirmLabel, QString title,
                                    DateTime now = DateTime::nowUtc());

// The host names a Website field holds: split at commas, each piece normalised, empty pieces dropped,
// repeats removed keeping the first.
QStringList domainsFromField(const QString& text);

} // namespace veltrin
