#pragma once

#include "core/app/folder_temporary.h"

#include <QString>

#include <ctime>

namespace tessavo {

// One conversion's output, written under a temporary name in the folder of
// its final name and moved to that name only once it is known to be good.
// A run that fails, is stopped or writes nothing never touches an earlier
// file of that name, and no half-written file ever carries it.
class StagedOutput
{
public:
    // Makes an empty hidden temporary file beside final_path, with the same
    // extension (ffmpeg picks its muxer by it). False, with a reason, when
    // the folder takes no new file.
    bool reserve(const QString &final_path, QString *error = nullptr);

    const QString &temporary_path() const { return temporary.path(); }
    const QString &final_path() const { return final_file; }

    // Moves the temporary file to the final name in one step. An earlier
    // file there is replaced only if it is older than batch_start; a result
    // that appeared since (this batch's own, or another program's) is kept
    // and this one takes the next free name, "clip (2).mkv". *published says
    // where it went. False, with a reason, if that fails; the temporary file
    // is removed either way.
    bool publish(const timespec &batch_start, QString *published, QString *error = nullptr);
    // Removes the temporary file; the final name is never touched.
    void discard() { temporary.discard(); }

private:
    QString final_file;
    FolderTemporary temporary;
};

} // namespace tessavo
