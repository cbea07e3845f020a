#pragma once

class QLineEdit;
class QString;

namespace tessavo {

// The CRF field's change handler: an integer 0 to 51 is remembered (in the
// field's dynamic property "prev_text"), an empty text forgets it, and
// anything the validator let through as unfinished (52 to 99, a lone "+")
// is replaced by the remembered value, or cleared when there is none.
void validate_line_edit(QLineEdit *field, const QString &text);

// Attaches validate_line_edit to the field's text changes. The text the
// field holds now is not remembered.
void watch_crf_field(QLineEdit *field);

} // namespace tessavo
