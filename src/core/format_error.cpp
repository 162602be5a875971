#include "core/format_error.h"

#include "core/backup.h"
#include "core/file_io.h"
#include "core/vault.h"

namespace veltrin {

QString errorMessage(const std::exception& e) {
    if (const auto* f = dynamic_cast<const FormatError*>(&e))
        return f->message();
    if (const auto* b = dynamic_cast<const BackupException*>(&e))
        return b->message();
    if (const auto* v = dynamic_cast<const VaultException*>(&e))
        return v->message();
    if (const auto* f = dynamic_cast<const FileError*>(&e))
        return f->message();
    return QString::fromUtf8(e.what());
}

} // namespace veltrin
