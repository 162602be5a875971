#pragma once

#include <QString>

#include <stdexcept>

namespace veltrin {

// An error of the app's own: its message is finished, shown to the user exactly as it stands.
class AppError : public std::runtime_error {
public:
    explicit AppError(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A reader's failure: the input is not what it claims to be.
class FormatError : public AppError {
public:
    using AppError::AppError;
};

// The message of any error as the user should read it: the finished message of the app's own errors,
// the text of others. The one place an error becomes words.
QString errorMessage(const std::exception& e);

} // namespace veltrin
