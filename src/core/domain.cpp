#include "core/domain.h"

#include "core/text.h"

namespace veltrin {

QString normalizeDomain(const QString& text) {
    QString host = trimmed(text).toLower();
    // A scheme is removed only when it is made of the letters a to z; any other is cut at its colon below,
    // leaving the scheme's name.
    qsizetype letters = 0;
    while (letters < host.size() && host.at(letters) >= u'a' && host.at(letters) <= u'z')
        ++letters;
    if (letters > 0 && QStringView(host).mid(letters).startsWith(u"://"))
        host.remove(0, letters + 3);
    for (qsizetype i = 0; i < host.size(); ++i) {
        const QChar c = host.at(i);
        if (c == u'/' || c == u'?' || c == u'#' || c == u':') {
            host.truncate(i);
            break;
        }
    }
    if (host.startsWith(u"www."))
        host.remove(0, 4);
    return host;
}

} // namespace veltrin
