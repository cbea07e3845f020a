/*
 * Keeps the CRF and MB fields in step with the mode choice, and the label beside the MB field in
 * step with the typed figure.
 */
#include "gui/conversion/target_size_controls.h"

#include "core/conversion/target_size.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace tessavo {

QString target_meaning_text(const QString &target_text)
{
    QString text = QStringLiteral("1 MB = 1,000,000 字节");
    // A figure that parse_target_mb turns down leaves the first line alone.
    if (const std::optional<qint64> bytes = parse_target_mb(target_text))
        text += u'\n' + mib_text(*bytes);
    return text;
}

void watch_target_size_controls(const TargetSizeControls &controls)
{
    // Digits with one optional point; a figure past the checks of
    // parse_target_mb is refused when the batch starts.
    controls.target->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^[0-9]{0,7}(\\.[0-9]{0,6})?$")), controls.target));
    // The lambda holds copies of the pointers, so the caller's struct may go away after the call.
    // Index 1 must stay the size entry of mode.
    const auto follow_mode = [controls] {
        const bool by_size = controls.mode->currentIndex() == 1;
        controls.crf->setEnabled(!by_size);
        controls.target->setEnabled(by_size);
    };
    const auto follow_target
        = [controls] { controls.meaning->setText(target_meaning_text(controls.target->text())); };
    QObject::connect(controls.mode, &QComboBox::currentIndexChanged, controls.mode, follow_mode);
    QObject::connect(controls.target, &QLineEdit::textChanged, controls.meaning, follow_target);
    // The signals report changes only, so the starting state is set by hand.
    follow_mode();
    follow_target();
}

} // namespace tessavo
