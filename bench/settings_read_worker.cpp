// The settings reader's side of bench/sections/settings.sh: answers each
// request line "FILE WANT_HASH" with one JSON sample of reading FILE through
// the dialog reader (interleave.py's worker protocol). Only the read is timed.
#include "core/settings/settings_file.h"
#include "process_usage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>

#include <cstdio>
#include <iostream>
#include <string>

using namespace tessavo;
using bench::Usage;
using bench::usage_now;

// Serves requests until standard input ends, then exits with 0; a failed read ends the process
// with 1 and leaves that request unanswered.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Splitting at the last blank lets the path hold blanks: "my file.ini 1" gives "my
        // file.ini" and a wanted hash.
        const auto blank = line.rfind(' ');
        const QString path = QString::fromStdString(line.substr(0, blank));
        const bool want_hash = line.substr(blank + 1) == "1";

        tessavo::SettingsMap map;
        const Usage before = usage_now();
        QElapsedTimer clock;
        clock.start();
        const bool ok = tessavo::load_dialog_settings(path, map);
        // Wall time is taken before the second usage reading, so that reading's system calls don't
        // count in it.
        const double wall_ms = double(clock.nsecsElapsed()) / 1e6;
        const Usage after = usage_now();
        if (!ok)
            return 1;

        // Unquoted, so the JSON holds a null; a real digest brings its own quotes.
        QByteArray hash = "null";
        if (want_hash) {
            QCryptographicHash sha(QCryptographicHash::Sha256);
            // The digest depends on the order of the entries as well as their text.
            for (const auto &entry : map.entries())
                sha.addData((entry.first + u'=' + entry.second + u'\n').toUtf8());
            hash = '"' + sha.result().toHex() + '"';
        }
        std::printf("{\"wall_ms\": %.3f, \"cpu_ms\": %.3f, \"faults\": %ld, \"hash\": %s, "
                    "\"keys\": %lld}\n",
            wall_ms, after.cpu_ms - before.cpu_ms, after.faults - before.faults, hash.constData(),
            static_cast<long long>(map.size()));
        // Piped output is block-buffered, so without this a requester waiting for its answer could
        // wait forever.
        std::fflush(stdout);
    }
    return 0;
}
