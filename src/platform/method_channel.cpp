#include "platform/method_channel.h"

namespace veltrin {

MethodChannels& MethodChannels::instance() {
    static MethodChannels channels;
    return channels;
}

void MethodChannels::setHandler(const QString& channel, Handler handler) {
    m_handlers.insert(channel, std::move(handler));
}

void MethodChannels::removeHandler(const QString& channel) {
    m_handlers.remove(channel);
}

QCoro::Task<QVariant> MethodChannels::invoke(QString channel, QString method, QVariant arguments) {
    // A copy, so a handler that replaces itself while it runs stays alive.
    const Handler handler = m_handlers.value(channel);
    if (!handler)
        throw MissingPluginError("No implementation found for method " + method.toStdString() +
                                 " on channel " + channel.toStdString());
    try {
        // Its own statement: GCC 12 mishandles temporaries inside a co_await expression.
        auto running = handler(method, arguments);
        co_return co_await running;
    } catch (const NotImplemented&) {
        throw MissingPluginError("No implementation found for method " + method.toStdString() +
                                 " on channel " + channel.toStdString());
    }
}

} // namespace veltrin
