#pragma once

#include "ui/modal_sheet.h"

#include <QString>
#include <QTest>
#include <QWidget>

namespace veltrin::test {

// The newest sheet showing under `root` (of those named `name`, when given), waited for up to the
// timeout; a closed sheet lingers until its deferred deletion, so only visible ones count.
inline ModalSheet* newestSheet(const QWidget* root, int timeoutMs = 3000, const QString& name = {}) {
    ModalSheet* found = nullptr;
    const auto look = [&] {
        for (ModalSheet* s : root->findChildren<ModalSheet*>(name))
            if (s->isVisible())
                found = s;
        return found != nullptr;
    };
    if (timeoutMs <= 0)
        look();
    else
        (void)QTest::qWaitFor(look, timeoutMs); // none showing is the caller's to judge
    return found;
}

} // namespace veltrin::test
