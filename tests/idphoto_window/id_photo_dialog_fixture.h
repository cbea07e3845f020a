#pragma once

#include "gui/idphoto/id_photo_dialog.h"
#include "gui/photo/photo_id_tool.h"

#include "../photo_window/window_test_support.h"

#include <QSignalSpy>
#include <QTest>

namespace tessavo {

inline QString astronaut_path()
{
    return QStringLiteral(TESSAVO_FACE_IMAGES "/astronaut.png");
}

// A photo window per test, and the "证件照" dialog opened from it on a photo.
class IdPhotoDialogFixture : protected testing::WindowFixture
{
protected:
    void start_dialog_fixture()
    {
        start_fixture();
        window = new_window(QSize(900, 650));
    }

    void finish_dialog_fixture()
    {
        for (auto *dialog : window->findChildren<IdPhotoDialog *>())
            dialog->close();
        finish_fixture();
    }

    // Opens `photo` in the window, then the dialog from its "证件照" button.
    IdPhotoDialog *open_dialog(const QString &photo)
    {
        open_in(window, photo);
        if (!testing::click(window, "idphoto_btn"))
            return nullptr;
        auto *dialog = window->findChild<IdPhotoDialog *>();
        return dialog && QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
    }

    // Presses "生成证件照" and waits for the job to end.
    static bool generate(IdPhotoDialog *dialog)
    {
        QSignalSpy ended(dialog, &IdPhotoDialog::job_ended);
        if (!testing::click(dialog, "generate_btn"))
            return false;
        // the networks and the cut-out on a busy machine
        return ended.wait(120000) || !ended.isEmpty();
    }

    PhotoIDTool *window = nullptr;
};

} // namespace tessavo
