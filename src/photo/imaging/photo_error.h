#pragma once

#include <QString>

#include <exception>

namespace tessavo {

// A failure of a photo step, carrying the text that reaches the user.
class PhotoError : public std::exception
{
public:
    explicit PhotoError(QString text)
        : user_text(std::move(text))
        , utf8_text(user_text.toUtf8())
    {
    }
    const QString &text() const noexcept { return user_text; }
    const char *what() const noexcept override { return utf8_text.constData(); }

private:
    QString user_text;
    QByteArray utf8_text;
};

} // namespace tessavo
