#include "gui/conversion/crf_field.h"

#include <QLineEdit>
#include <QVariant>

namespace tessavo {

namespace {

const char prev_text_property[] = "prev_text";

} // namespace

void validate_line_edit(QLineEdit *field, const QString &text)
{
    if (text.isEmpty()) {
        field->setProperty(prev_text_property, QVariant());
        return;
    }
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= 0 && value <= 51) {
        field->setProperty(prev_text_property, value);
        return;
    }
    const QVariant previous = field->property(prev_text_property);
    // setText re-enters this handler with a valid or empty text, which
    // remembers or forgets exactly what it should.
    field->setText(previous.isValid() ? QString::number(previous.toInt()) : QString());
}

void watch_crf_field(QLineEdit *field)
{
    QObject::connect(field, &QLineEdit::textChanged, field,
        [field](const QString &text) { validate_line_edit(field, text); });
}

} // namespace tessavo
