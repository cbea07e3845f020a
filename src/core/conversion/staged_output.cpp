/*
 * Reserves a temporary file using the final path's directory and suffix, then publishes it under
 * that path; reserve() must succeed before publish().
 */
#include "core/conversion/staged_output.h"

#include <QFileInfo>

namespace tessavo {

bool StagedOutput::reserve(const QString &final_path, QString *error)
{
    const QFileInfo info(final_path);
    if (!temporary.create(info.path(), info.suffix(), error))
        return false;
    // Remembered only after creation succeeded, so a failed reserve() leaves the earlier target
    // unchanged.
    final_file = final_path;
    return true;
}

bool StagedOutput::publish(const timespec &batch_start, QString *published, QString *error)
{
    return temporary.publish_replacing_older(final_file, batch_start, published, error);
}

} // namespace tessavo
