#pragma once

#include <QString>

#include <stdexcept>

namespace veltrin {

// A reader's failure whose message is shown to the user exactly as it stands.
class FormatError : public std::runtime_error {
public:
    explicit FormatError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// The message of any error as the user should read it: the finished message of the app's own errors,
// the text of others.
QString errorMessage(const std::exception& e);

} // namespace veltrin
