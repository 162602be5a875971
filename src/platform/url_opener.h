#pragma once

#include <QUrl>

#include <QCoroTask>

namespace veltrin {

// Opens a web page in the user's default browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

} // namespace veltrin
