/*
 * Prefers an AppError's stored QString; other exceptions' what() is decoded as UTF-8.
 */
#include "core/format_error.h"

namespace veltrin {

QString errorMessage(const std::exception& e) {
    if (const auto* own = dynamic_cast<const AppError*>(&e))
        return own->message();
    return QString::fromUtf8(e.what());
}

} // namespace veltrin
