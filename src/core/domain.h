#pragma once

#include <QString>

namespace veltrin {

// The host name a typed website stands for: lower case, without scheme, port, path, query, fragment or
// one leading "www.". Empty when nothing of a host is left.
QString normalizeDomain(const QString& text);

} // namespace veltrin
