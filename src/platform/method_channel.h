#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <functional>
#include <stdexcept>

namespace veltrin {

// The other side has no handler for the channel, or its handler does not know the method.
class MissingPluginError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A handler's answer for a method it does not implement.
class NotImplemented : public std::runtime_error {
public:
    NotImplemented()
        : std::runtime_error("not implemented") {}
};

// Named method channels between App and the program that hosts it, in one process.
class MethodChannels final {
public:
    using Handler = std::function<QCoro::Task<QVariant>(const QString& method, const QVariant& arguments)>;

    static MethodChannels& instance();
    void setHandler(const QString& channel, Handler handler);
    void removeHandler(const QString& channel);
    // The handler's answer; throws MissingPluginError when there is no handler or it throws
    // NotImplemented, and passes any other error on.
    QCoro::Task<QVariant> invoke(QString channel, QString method, QVariant arguments = {});

private:
    QHash<QString, Handler> m_handlers;
};

} // namespace veltrin
