#pragma once

#include <QString>

#include <exception>

namespace tessavo {

// A failure of a photo step, carrying the text that reaches the user.
class PhotoError : public std::exception
{
public:
    explicit PhotoError(QString text)
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
    {
    }
    const QString &text() const noexcept { return m_text; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

} // namespace tessavo
