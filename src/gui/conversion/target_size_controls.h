#pragma once

class QComboBox;
class QLabel;
class QLineEdit;
class QString;

namespace tessavo {

// The compression page's choice between CRF and "目标大小".
struct TargetSizeControls
{
    QComboBox *mode = nullptr; // "CRF", "目标大小"
    QLineEdit *crf = nullptr;
    QLineEdit *target = nullptr; // MB
    QLabel *meaning = nullptr; // beside the MB field
};

// The label beside the MB field: what an MB is here and, for a valid
// figure, what it comes to in MiB.
QString target_meaning_text(const QString &target_text);

// Only the chosen way's field takes input; the label follows the figure.
void watch_target_size_controls(const TargetSizeControls &controls);

} // namespace tessavo
