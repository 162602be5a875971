#pragma once

#include <QString>

#include <QCoroTask>

namespace veltrin {

// Hands a text to another application of the user's choice.
class ShareSheet {
public:
    virtual ~ShareSheet() = default;
    virtual QCoro::Task<> share(QString text) = 0;
};

} // namespace veltrin
