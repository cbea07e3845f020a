#pragma once

#include <QString>

namespace tessavo {

// One conversion's output, written under a temporary name in the folder of
// its final name and moved over that name only once it is known to be good.
// A run that fails, is stopped or writes nothing never touches an earlier
// file of that name, and no half-written file ever carries it.
class StagedOutput
{
public:
    StagedOutput() = default;
    // Discards a temporary file that was neither published nor discarded.
    ~StagedOutput();
    StagedOutput(const StagedOutput &) = delete;
    StagedOutput &operator=(const StagedOutput &) = delete;

    // Makes an empty temporary file beside final_path, hidden and with the
    // same extension (ffmpeg picks its muxer by it). False, with a reason,
    // when the folder takes no new file.
    bool reserve(const QString &final_path, QString *error = nullptr);

    const QString &temporary_path() const { return temporary_file; }
    const QString &final_path() const { return final_file; }

    // Renames the temporary file over the final name in one step, replacing
    // an earlier file only now. False, with a reason, if that fails; the
    // temporary file is removed either way.
    bool publish(QString *error = nullptr);
    // Removes the temporary file; the final name is never touched.
    void discard();

private:
    QString final_file;
    QString temporary_file;
};

} // namespace tessavo
