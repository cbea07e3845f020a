#pragma once

#include <QStringList>

class QMainWindow;
class QProgressDialog;
class QWidget;

namespace tessavo::gui {

// Enhancement feedback for the photo tool: the question before long work,
// the time left under a progress dialog's text, and the engine that ran.

// Estimates the work on `paths` with `model` on the engine the settings and
// machine give; past about a minute asks "预计需要约 N 分钟，是否继续？".
// Photos too large to enhance (at the settings' scale, at least min_scale)
// count for nothing: they are refused at once. True to go on.
bool confirm_long_enhancement(
    QWidget *parent, const QStringList &paths, const QString &model, int min_scale = 1);

// Sets the dialog's value and, once the work inside from..to has moved,
// adds the time left at its pace so far to the dialog's text.
void show_progress_with_time_left(QProgressDialog *dialog, int value, int from, int to);

// "增强引擎：…" in the window's status bar, once an enhancement has run,
// after "未知的增强引擎设置：…，使用自动" when the setting names no engine.
void show_engine_used(QMainWindow *window);

} // namespace tessavo::gui
